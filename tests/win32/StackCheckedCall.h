// Calling a function of the DLL while watching the stack pointer (32-bit x86 only).
//
// An exported function declared stdcall removes its own arguments before it returns; a cdecl
// function leaves them for the caller. A host compiled for one and handed the other slowly
// corrupts its stack, which a plain call through a typed pointer hides: the compiler restores
// esp from the frame pointer. Here the pushes, the call and the readings of esp are all in one
// asm block, so nothing the compiler does can make up for the callee.
#ifndef FRAMEWRITER_TESTS_WIN32_STACKCHECKEDCALL_H
#define FRAMEWRITER_TESTS_WIN32_STACKCHECKEDCALL_H

#include <cstdint>

#if !(defined(__GNUC__) && defined(__i386__)) && !(defined(_MSC_VER) && defined(_M_IX86))
#error "StackCheckedCall reads esp: build this host for 32-bit x86 (mingw-w64 i686 or MSVC Win32)"
#endif

struct CallOutcome {
    std::int32_t result;      // what the function returned in eax
    std::int32_t stackDrift;  // bytes: esp right after the call minus esp before the pushes
};

// Pushes arguments[argumentCount - 1] down to arguments[0] (so arguments[0] is the first
// parameter, on top), calls `function`, and measures the drift: 0 when the callee removed its
// arguments (stdcall), -4 * argumentCount when it left them (cdecl). The stack pointer is put
// back in either case, so a wrong convention is reported rather than fatal.
#if defined(__GNUC__)

inline CallOutcome StackCheckedCall(const void* function, const std::uint32_t* arguments,
                                    std::uint32_t argumentCount) {
    std::int32_t result;
    std::uint32_t espBefore;
    std::uint32_t espAfter;
    std::uint32_t remaining = argumentCount;
    // esi holds esp across the call: both conventions keep esi for the caller. eax, ecx and edx
    // are the callee's to change, and are all outputs here.
    // clang-format off
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%[arguments],%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[function]\n\t"
        "movl %%esp, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=d"(espAfter), "=&S"(espBefore), "+c"(remaining)
        : [function] "r"(function), [arguments] "r"(arguments)
        : "memory", "cc");
    // clang-format on
    return CallOutcome{result, static_cast<std::int32_t>(espAfter - espBefore)};
}

#else  // MSVC: its __asm blocks address locals through ebp, which the pushes leave alone

// clang-format off
__declspec(noinline) inline CallOutcome StackCheckedCall(const void* function,
                                                         const std::uint32_t* arguments,
                                                         std::uint32_t argumentCount) {
    // clang-format on
    std::int32_t result;
    std::uint32_t espBefore;
    std::uint32_t espAfter;
    __asm {
        mov esi, esp
        mov ecx, argumentCount
        mov edx, arguments
    push_next:
        test ecx, ecx
        jz call_function
        push dword ptr [edx + ecx * 4 - 4]
        dec ecx
        jmp push_next
    call_function:
        call function
        mov espAfter, esp
        mov esp, esi
        mov espBefore, esi
        mov result, eax
    }
    return CallOutcome{result, static_cast<std::int32_t>(espAfter - espBefore)};
}

#endif

#endif  // FRAMEWRITER_TESTS_WIN32_STACKCHECKEDCALL_H

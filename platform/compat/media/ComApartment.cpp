// CoInitializeEx and CoUninitialize: COM's per-thread bookkeeping.
//
// The Linux platform has no COM to start, but hosts and the writer rely on the answers COM
// gives: each thread enters one apartment mode, a second initialisation in the same mode is
// counted and answered S_FALSE, one in the other mode is refused with RPC_E_CHANGED_MODE and not
// counted. Every successful call (S_OK or S_FALSE) is balanced by one CoUninitialize; the last
// one leaves the thread uninitialised, free to choose a mode again.
#include "platform/MediaPlatform.h"

namespace {

struct ThreadApartment {
    unsigned initializations = 0;    // successful CoInitializeEx not yet balanced
    bool apartmentThreaded = false;  // the mode of the first one; meaningful while counted
};

thread_local ThreadApartment threadApartment;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr) return E_INVALIDARG;
    // Only the apartment flag selects the mode; the other flags are hints.
    const bool apartmentThreaded = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;

    ThreadApartment& apartment = threadApartment;
    if (apartment.initializations == 0) {
        apartment.apartmentThreaded = apartmentThreaded;
        apartment.initializations = 1;
        return S_OK;
    }
    if (apartment.apartmentThreaded != apartmentThreaded) return RPC_E_CHANGED_MODE;
    ++apartment.initializations;
    return S_FALSE;
}

void CoUninitialize() {
    ThreadApartment& apartment = threadApartment;
    if (apartment.initializations > 0) --apartment.initializations;
}

// The methods of the system's media interfaces that the recording fake does not model
// (Windows only).
//
// On Windows the fake's objects derive from the SDK's own IMFMediaType, IMFMediaBuffer,
// IMFSample and IMFSinkWriter, which declare many more methods than the writer calls. Each one
// the fake does not model is implemented here: it hands its name to UnmodelledCall(), which the
// fake object implements by logging the call and recording a violation, and answers that
// call's result (E_NOTIMPL). A writer that starts calling one of them fails its tests instead
// of reading an answer no platform would give.
//
// InterfaceStubs<Interface> is the base of the fake object for Interface; its Implements(iid)
// tells which interfaces, besides IUnknown, QueryInterface answers for.
#ifndef FRAMEWRITER_TESTS_FAKES_WINDOWSINTERFACESTUBS_H
#define FRAMEWRITER_TESTS_FAKES_WINDOWSINTERFACESTUBS_H

#if defined(_WIN32)

#include "platform/MediaPlatform.h"

namespace fake {

template <typename Interface>
class InterfaceStubs;

// Every attribute method, for the interfaces built on IMFAttributes. The fake media type
// overrides the six it models (Get and Set of UINT32, UINT64 and GUID values).
template <typename Interface>
class AttributeStubs : public Interface {
public:
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID, PROPVARIANT*) override {
        return UnmodelledCall("GetItem");
    }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID, MF_ATTRIBUTE_TYPE*) override {
        return UnmodelledCall("GetItemType");
    }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID, REFPROPVARIANT, WINBOOL*) override {
        return UnmodelledCall("CompareItem");
    }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, WINBOOL*) override {
        return UnmodelledCall("Compare");
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID, UINT32*) override {
        return UnmodelledCall("GetUINT32");
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID, UINT64*) override {
        return UnmodelledCall("GetUINT64");
    }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID, double*) override {
        return UnmodelledCall("GetDouble");
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID, GUID*) override { return UnmodelledCall("GetGUID"); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID, UINT32*) override {
        return UnmodelledCall("GetStringLength");
    }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID, LPWSTR, UINT32, UINT32*) override {
        return UnmodelledCall("GetString");
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override {
        return UnmodelledCall("GetAllocatedString");
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID, UINT32*) override {
        return UnmodelledCall("GetBlobSize");
    }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override {
        return UnmodelledCall("GetBlob");
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override {
        return UnmodelledCall("GetAllocatedBlob");
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID, REFIID, LPVOID*) override {
        return UnmodelledCall("GetUnknown");
    }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID, REFPROPVARIANT) override {
        return UnmodelledCall("SetItem");
    }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID) override { return UnmodelledCall("DeleteItem"); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return UnmodelledCall("DeleteAllItems"); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID, UINT32) override {
        return UnmodelledCall("SetUINT32");
    }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID, UINT64) override {
        return UnmodelledCall("SetUINT64");
    }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID, double) override {
        return UnmodelledCall("SetDouble");
    }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID, REFGUID) override {
        return UnmodelledCall("SetGUID");
    }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID, LPCWSTR) override {
        return UnmodelledCall("SetString");
    }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID, const UINT8*, UINT32) override {
        return UnmodelledCall("SetBlob");
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID, IUnknown*) override {
        return UnmodelledCall("SetUnknown");
    }
    HRESULT STDMETHODCALLTYPE LockStore() override { return UnmodelledCall("LockStore"); }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return UnmodelledCall("UnlockStore"); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32*) override { return UnmodelledCall("GetCount"); }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32, GUID*, PROPVARIANT*) override {
        return UnmodelledCall("GetItemByIndex");
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes*) override {
        return UnmodelledCall("CopyAllItems");
    }

protected:
    // Logs `method` as called on this object, records it as a violation, returns E_NOTIMPL.
    virtual HRESULT UnmodelledCall(const char* method) = 0;
};

template <>
class InterfaceStubs<IMFMediaType> : public AttributeStubs<IMFMediaType> {
public:
    static bool Implements(REFIID iid) {
        return iid == __uuidof(IMFMediaType) || iid == __uuidof(IMFAttributes);
    }

    HRESULT STDMETHODCALLTYPE GetMajorType(GUID*) override {
        return UnmodelledCall("GetMajorType");
    }
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(WINBOOL*) override {
        return UnmodelledCall("IsCompressedFormat");
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType*, DWORD*) override {
        return UnmodelledCall("IsEqual");
    }
    HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID*) override {
        return UnmodelledCall("GetRepresentation");
    }
    HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override {
        return UnmodelledCall("FreeRepresentation");
    }
};

// The fake sample models its times, its duration and its buffer list, and no attribute.
template <>
class InterfaceStubs<IMFSample> : public AttributeStubs<IMFSample> {
public:
    static bool Implements(REFIID iid) {
        return iid == __uuidof(IMFSample) || iid == __uuidof(IMFAttributes);
    }

    HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD*) override {
        return UnmodelledCall("GetSampleFlags");
    }
    HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD) override {
        return UnmodelledCall("SetSampleFlags");
    }
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer**) override {
        return UnmodelledCall("ConvertToContiguousBuffer");
    }
    HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD) override {
        return UnmodelledCall("RemoveBufferByIndex");
    }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
        return UnmodelledCall("RemoveAllBuffers");
    }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD*) override {
        return UnmodelledCall("GetTotalLength");
    }
    HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer*) override {
        return UnmodelledCall("CopyToBuffer");
    }
};

// The fake buffer models every method of its interface.
template <>
class InterfaceStubs<IMFMediaBuffer> : public IMFMediaBuffer {
public:
    static bool Implements(REFIID iid) { return iid == __uuidof(IMFMediaBuffer); }

protected:
    virtual HRESULT UnmodelledCall(const char* method) = 0;
};

template <>
class InterfaceStubs<IMFSinkWriter> : public IMFSinkWriter {
public:
    static bool Implements(REFIID iid) { return iid == __uuidof(IMFSinkWriter); }

    HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD, LONGLONG) override {
        return UnmodelledCall("SendStreamTick");
    }
    HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD, void*) override {
        return UnmodelledCall("PlaceMarker");
    }
    HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD) override {
        return UnmodelledCall("NotifyEndOfSegment");
    }
    HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return UnmodelledCall("Flush"); }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void**) override {
        return UnmodelledCall("GetServiceForStream");
    }
    HRESULT STDMETHODCALLTYPE GetStatistics(DWORD, MF_SINK_WRITER_STATISTICS*) override {
        return UnmodelledCall("GetStatistics");
    }

protected:
    virtual HRESULT UnmodelledCall(const char* method) = 0;
};

}  // namespace fake

#endif  // _WIN32

#endif  // FRAMEWRITER_TESTS_FAKES_WINDOWSINTERFACESTUBS_H

// The class object of the effects object.
#pragma once

#include <windows.h>

class CTovalune_DownloadFactory final : public IClassFactory {
  public:
    // A class object holding one reference: the module cache's.
    static HRESULT Create(IClassFactory** out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    CTovalune_DownloadFactory(const CTovalune_DownloadFactory&) = delete;
    CTovalune_DownloadFactory& operator=(const CTovalune_DownloadFactory&) = delete;

  private:
    CTovalune_DownloadFactory();
    ~CTovalune_DownloadFactory();

    CRITICAL_SECTION lock;
    LONG referenceCount = 1;
};

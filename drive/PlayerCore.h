// The player's own core object as a visualization sees it: IWMPCore with an
// IConnectionPointContainer that offers one IWMPEvents connection point, and
// the media object handed over at each track.
#pragma once

#include <windows.h>
#include <wmp.h>

#include <string>
#include <vector>

namespace tvldrive {

class PlayerCore;

class EventsConnectionPoint final : public IConnectionPoint {
  public:
    explicit EventsConnectionPoint(PlayerCore* owner) : owner(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

    struct Sink {
        DWORD cookie;
        IWMPEvents* events;
    };
    std::vector<Sink> sinks;
    DWORD nextCookie = 1;

  private:
    PlayerCore* owner;
};

// Reference counts are checked by the tests; the object is never freed by its
// own Release: the player owns it and checks it is back to zero at the end.
class PlayerCore final : public IWMPCore, public IConnectionPointContainer {
  public:
    PlayerCore();
    ~PlayerCore();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch: the player offers no automation to visualizations.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // Notifications to every advised sink.
    void FirePlayStateChange(WMPPlayState state);
    void FireOpenStateChange(LONG state);
    void FireCurrentItemChange(IDispatch* media);
    void FirePositionChange(double oldPosition, double newPosition);

    LONG References() const { return refs; }
    LONG ConnectionPointReferences() const { return pointRefs; }
    std::size_t SinkCount() const { return point.sinks.size(); }
    int AdviseCount() const { return advises; }
    int UnadviseCount() const { return unadvises; }

  private:
    friend class EventsConnectionPoint;
    LONG refs = 0;
    LONG pointRefs = 0;
    int advises = 0;
    int unadvises = 0;
    EventsConnectionPoint point;
};

// The media object of one track.
class PlayerMedia final : public IWMPMedia {
  public:
    explicit PlayerMedia(std::string name) : name(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    LONG References() const { return refs; }
    const std::string name;

  private:
    LONG refs = 0;
};

}  // namespace tvldrive

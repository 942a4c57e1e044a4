// The DirectShow interfaces the filter, the framework and the graph speak,
// with their methods in their published slot order.
#pragma once

#include "platform/dshow/dshow_types.h"

// IBaseFilter names IEnumPins and IPin before either is defined, and pointers in a signature need
// no more than a declaration. IFilterGraph and IMoniker are used the same way below but are not in
// this list, so their declarations have to come in through dshow_types.h.
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;

// Declaration order is the binary contract: a caller reaches a method by its position in the
// vtable, so inserting, removing or swapping methods makes separately built callers land on the
// wrong one.
struct IReferenceClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                        DWORD_PTR* pdwAdviseCookie) PURE;
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                            DWORD_PTR* pdwAdviseCookie) PURE;
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;

 protected:
  // Protected, so that deleting through an interface pointer does not compile and lifetime stays
  // with Release. Not virtual, because a virtual destructor would take vtable slots of its own and
  // shift the methods of derived interfaces. The same holds for the destructors below.
  ~IReferenceClock() = default;
};
VX_INTERFACE_IID(IReferenceClock, IID_IReferenceClock);

struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;

 protected:
  ~IMediaFilter() = default;
};
VX_INTERFACE_IID(IMediaFilter, IID_IMediaFilter);

// Slots continue those of the bases. With three from IUnknown, one from IPersist and six from
// IMediaFilter, EnumPins sits at index 10, so a method added to IMediaFilter would move this whole
// interface.
struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;

 protected:
  ~IBaseFilter() = default;
};
VX_INTERFACE_IID(IBaseFilter, IID_IBaseFilter);

struct IPin : IUnknown {
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
  STDMETHOD(QueryId)(LPWSTR* Id) PURE;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
  // End of stream and the flush calls travel downstream only. CBaseOutputPin answers all three
  // with E_UNEXPECTED and sends them to its peer through the Deliver* methods.
  // CBaseInputPin::Receive also calls EndOfStream on itself when a sample brings a type it cannot
  // take.
  STDMETHOD(EndOfStream)() PURE;
  // On CBaseInputPin this raises a flag that makes CheckStreaming answer S_FALSE, so samples
  // arriving during the flush are turned away without counting as errors.
  STDMETHOD(BeginFlush)() PURE;
  // Lowers the flag again. CBaseInputPin::Inactive clears it too, so a pin stopped in the middle
  // of a flush does not start its next run still refusing samples.
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

 protected:
  ~IPin() = default;
};
VX_INTERFACE_IID(IPin, IID_IPin);

// The position belongs to the enumerator and not to the filter, so two enumerators over one filter
// advance independently, and a clone starts where its source stands.
struct IEnumPins : IUnknown {
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;

 protected:
  ~IEnumPins() = default;
};
VX_INTERFACE_IID(IEnumPins, IID_IEnumPins);

struct IEnumMediaTypes : IUnknown {
  // Each type handed out is allocated with CoTaskMemAlloc (record and format
  // block) and freed by the caller with DeleteMediaType.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;

 protected:
  ~IEnumMediaTypes() = default;
};
VX_INTERFACE_IID(IEnumMediaTypes, IID_IEnumMediaTypes);

struct IEnumFilters : IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cFilters) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;

 protected:
  ~IEnumFilters() = default;
};
VX_INTERFACE_IID(IEnumFilters, IID_IEnumFilters);

struct IFilterGraph : IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Reconnect)(IPin* ppin) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;

 protected:
  ~IFilterGraph() = default;
};
VX_INTERFACE_IID(IFilterGraph, IID_IFilterGraph);

struct IMediaEventSink : IUnknown {
  // The parameters are pointer-sized, so an event can carry a pointer as well as a code. For a
  // type refused in mid-stream, CBaseInputPin raises EC_ERRORABORT with VFW_E_TYPE_NOT_ACCEPTED
  // first and 0 second.
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

 protected:
  ~IMediaEventSink() = default;
};
VX_INTERFACE_IID(IMediaEventSink, IID_IMediaEventSink);

struct IMediaSample : IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
  // Returns the size itself and not an HRESULT, so FAILED and SUCCEEDED mean nothing here. This is
  // the capacity of the buffer; GetActualDataLength says how much of it holds data.
  STDMETHOD_(LONG, GetSize)() PURE;
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  // The answer is in the success code: S_OK for yes, S_FALSE for no. SUCCEEDED is true for both,
  // so compare with S_OK. IsPreroll and IsDiscontinuity work alike.
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG lLen) PURE;
  // The caller frees the returned type with DeleteMediaType; S_FALSE and a
  // null pointer when the sample carries no new type.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
  // A type attached here announces a format change starting with this sample.
  // CBaseInputPin::Receive checks it and adopts it before returning S_OK, so a derived pin that
  // calls the base first reads the data under the new type.
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;

 protected:
  ~IMediaSample() = default;
};
VX_INTERFACE_IID(IMediaSample, IID_IMediaSample);

// The base pins take an allocator through a fixed cycle: properties are settled while connecting,
// CBaseOutputPin::Active commits, GetDeliveryBuffer draws samples, Inactive decommits, and
// BreakConnect decommits once more before dropping the reference.
struct IMemAllocator : IUnknown {
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Commit)() PURE;
  // Must tolerate repeated calls. After NotifyAllocator both connected pins hold the same
  // allocator, each decommits it in Inactive, and each does so again in BreakConnect.
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) PURE;
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;

 protected:
  ~IMemAllocator() = default;
};
VX_INTERFACE_IID(IMemAllocator, IID_IMemAllocator);

// The transport half of a connection. CBaseOutputPin::CheckConnect queries the peer for it and
// fails with VFW_E_NO_TRANSPORT when it is absent, so a pin offering only IPin cannot be connected
// there.
struct IMemInputPin : IUnknown {
  // CBaseInputPin creates its allocator on the first call and keeps it, so later calls return the
  // same one until NotifyAllocator replaces it or BreakConnect drops it.
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
  // Names the allocator finally chosen, which may be the output pin's own and not the one
  // GetAllocator offered. A failure for the offered one makes DecideAllocator fall back to its
  // own.
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
  // Continue only on S_OK. S_FALSE passes SUCCEEDED but means the pin is flushing. CheckStreaming
  // tests stopped first, then flushing, then an earlier run-time error, so a stopped pin reports
  // VFW_E_WRONG_STATE even during a flush.
  STDMETHOD(Receive)(IMediaSample* pSample) PURE;
  // Stops at the first result other than S_OK and returns it, with the count covering accepted
  // samples only. If the third of five gets S_FALSE, the count is 2 and the result S_FALSE; with
  // nSamples 0 the result is S_OK and the count 0.
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;

 protected:
  ~IMemInputPin() = default;
};
VX_INTERFACE_IID(IMemInputPin, IID_IMemInputPin);

struct IQualityControl : IUnknown {
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* piqc) PURE;

 protected:
  ~IQualityControl() = default;
};
VX_INTERFACE_IID(IQualityControl, IID_IQualityControl);

struct IMediaSeeking : IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) PURE;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                          DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double* pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;

 protected:
  ~IMediaSeeking() = default;
};
VX_INTERFACE_IID(IMediaSeeking, IID_IMediaSeeking);

struct IFileSourceFilter : IUnknown {
  STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
  // *ppszFileName is allocated with CoTaskMemAlloc and becomes the caller's.
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

 protected:
  ~IFileSourceFilter() = default;
};
VX_INTERFACE_IID(IFileSourceFilter, IID_IFileSourceFilter);

struct IAMovieSetup : IUnknown {
  STDMETHOD(Register)() PURE;
  STDMETHOD(Unregister)() PURE;

 protected:
  ~IAMovieSetup() = default;
};
VX_INTERFACE_IID(IAMovieSetup, IID_IAMovieSetup);

// Registration in steps: the filter first, then its pins, then the types of each pin, which is
// found again by filter CLSID and pin name. IFilterMapper2 reuses some method names with other
// signatures and does not derive from this, so an object serving both implements each set.
struct IFilterMapper : IUnknown {
  STDMETHOD(RegisterFilter)(CLSID clsid, LPCWSTR Name, DWORD dwMerit) PURE;
  STDMETHOD(RegisterFilterInstance)(CLSID clsid, LPCWSTR Name, CLSID* MRId) PURE;
  STDMETHOD(RegisterPin)(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero,
                         BOOL bMany, CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) PURE;
  STDMETHOD(RegisterPinType)(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                             CLSID clsSubType) PURE;
  STDMETHOD(UnregisterFilter)(CLSID Filter) PURE;
  STDMETHOD(UnregisterFilterInstance)(CLSID MRId) PURE;
  STDMETHOD(UnregisterPin)(CLSID Filter, LPCWSTR Name) PURE;
  STDMETHOD(EnumMatchingFilters)(IUnknown** ppEnum, DWORD dwMerit, BOOL bInputNeeded,
                                 CLSID clsInMaj, CLSID clsInSub, BOOL bRender, BOOL bOututNeeded,
                                 CLSID clsOutMaj, CLSID clsOutSub) PURE;

 protected:
  ~IFilterMapper() = default;
};
VX_INTERFACE_IID(IFilterMapper, IID_IFilterMapper);

struct IFilterMapper2 : IUnknown {
  STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
  STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
  // Takes the whole description in one REGFILTER2, pins and types included, where IFilterMapper
  // needs a call for each part.
  STDMETHOD(RegisterFilter)(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                            const CLSID* pclsidCategory, LPCOLESTR szInstance,
                            const REGFILTER2* prf2) PURE;
  // The type counts are in pairs of major type and subtype, so cInputTypes of 2 means pInputTypes
  // points at four GUIDs.
  STDMETHOD(EnumMatchingFilters)(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch,
                                 DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
                                 const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
                                 const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
                                 DWORD cOutputTypes, const GUID* pOutputTypes,
                                 const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;

 protected:
  ~IFilterMapper2() = default;
};
VX_INTERFACE_IID(IFilterMapper2, IID_IFilterMapper2);

// IAMStreamSelect: the streams a filter can serve and which it serves, by
// group (one stream of each group at a time here).
inline constexpr DWORD AMSTREAMSELECTINFO_ENABLED = 0x1;
inline constexpr DWORD AMSTREAMSELECTINFO_EXCLUSIVE = 0x2;
// The same bit values as the INFO flags above but a separate set: these go into Enable, while
// those come out of Info, where an enabled exclusive stream reads 0x1 | 0x2 = 0x3.
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLE = 0x1;
inline constexpr DWORD AMSTREAMSELECTENABLE_ENABLEALL = 0x2;

struct IAMStreamSelect : IUnknown {
  STDMETHOD(Count)(DWORD* pcStreams) PURE;
  // Every out pointer may be null. *ppmt is the caller's (DeleteMediaType),
  // *ppszName too (CoTaskMemFree); *ppObject and *ppUnk carry a reference.
  STDMETHOD(Info)(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                  WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) PURE;
  STDMETHOD(Enable)(LONG lIndex, DWORD dwFlags) PURE;

 protected:
  ~IAMStreamSelect() = default;
};
VX_INTERFACE_IID(IAMStreamSelect, IID_IAMStreamSelect);

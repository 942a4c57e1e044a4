// The platform's filter mapper: IFilterMapper2 and IFilterMapper over the
// registry, laid out as the system's own mapper keeps it. It is a platform
// class, created in-process by CoCreateInstance(CLSID_FilterMapper2 or
// CLSID_FilterMapper) without a registry entry, and it is built into the
// platform library: it counts its own references and uses nothing of the
// filter framework. Any thread may use it; every call is a few registry
// calls, each atomic on its own.
//
//   HKCR\CLSID\{category}\Instance\{instance}   FriendlyName, CLSID, FilterData
//   HKCR\Filter\{clsid}                          (IFilterMapper) default = name
//   HKCR\CLSID\{clsid}                           (IFilterMapper) Merit, Pins\...
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/interfaces.h"

// A new mapper answering IFilterMapper2, IFilterMapper and IUnknown.
// CLASS_E_NOAGGREGATION when an outer unknown is given.
HRESULT VxCreateFilterMapper(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// The class object of CLSID_FilterMapper2 and CLSID_FilterMapper;
// CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT VxGetFilterMapperClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// True for the classes VxGetFilterMapperClassObject serves.
bool VxIsFilterMapperClass(REFCLSID rclsid);

// Pin flags of REGFILTERPINS2::dwFlags.
inline constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
inline constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
inline constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
inline constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;

// The FilterData value: a version 2 header (version, merit, pin count, a
// reserved word), one record per pin ("0pi3", flags, instances, type count,
// medium count, category offset), its media types ("0ty3", reserved, major
// and minor offsets) and medium offsets, then the GUIDs and mediums the
// offsets point at. E_INVALIDARG for a version other than 1 or 2.
HRESULT VxBuildFilterData(const REGFILTER2& filter, std::vector<BYTE>* data);
// Reads the header back. E_INVALIDARG when the blob is too short or its
// version is not 2.
HRESULT VxParseFilterDataHeader(const BYTE* data, size_t size, DWORD* merit, DWORD* pins);

// One filter the mapper holds, for listings (vxreg list). Text is UTF-8.
struct VxRegisteredFilter {
  std::string name;
  CLSID clsid{};
  CLSID category{};
  DWORD merit = 0;
  DWORD pins = 0;
  std::string modulePath;       // InprocServer32 of the class, empty when absent
  bool legacyMapper = false;    // written through IFilterMapper (HKCR\Filter)
  bool filterDataValid = true;  // false when FilterData is missing or unreadable
};

// Every filter registered under the DirectShow filters category and every
// filter of the older HKCR\Filter form not already listed. An empty store
// gives an empty list and S_OK; a registry failure its Win32 error as an
// HRESULT.
HRESULT VxEnumRegisteredFilters(std::vector<VxRegisteredFilter>* filters);

/*
 * Walks the filter's pin enumerator one pin at a time, passes over inputs, and stores each output
 * pin's name and id as UTF-8 beside a counted reference to the pin. A failure part way returns at
 * once and leaves the entries gathered so far in the vector, so the result decides whether the
 * list is complete.
 */
#include "tools/common/pin_list.h"

#include "platform/com/com.h"
#include "tools/common/wide_text.h"

HRESULT ListOutputPins(IBaseFilter* filter, std::vector<FilterPin>* pins) {
  pins->clear();
  ComPtr<IEnumPins> pinEnum;
  RETURN_IF_FAILED(filter->EnumPins(pinEnum.put()));
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    const HRESULT hr = pinEnum->Next(1, pin.put(), &fetched);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || fetched != 1 || !pin) break;

    PIN_DIRECTION direction = PINDIR_INPUT;
    RETURN_IF_FAILED(pin->QueryDirection(&direction));
    if (direction != PINDIR_OUTPUT) continue;

    FilterPin entry;
    PIN_INFO info{};
    RETURN_IF_FAILED(pin->QueryPinInfo(&info));
    ComPtr<IBaseFilter> owner;
    owner.attach(info.pFilter);  // QueryPinInfo hands over a reference
    // Bounds the conversion even when a filter fills the whole array.
    info.achName[MAX_PIN_NAME - 1] = u'\0';
    entry.name = WideToUtf8(info.achName);
    LPWSTR id = nullptr;
    // The id is optional: a pin whose QueryId fails is still listed, with an empty id.
    if (SUCCEEDED(pin->QueryId(&id)) && id) {
      entry.id = WideToUtf8(id);
      CoTaskMemFree(id);
    }
    entry.pin = pin;
    pins->push_back(std::move(entry));
  }
  return S_OK;
}

/*
 * Checks the options that choose the filter's origin, then builds a graph around that filter with
 * the file loaded and its output pins listed. Open runs in a fixed order, each step needing the
 * one before it, and reports its own failures, so a caller only passes the exit code on. Filters
 * that go in through Add are remembered, and the destructor takes them out again in reverse.
 */
#include "tools/common/source_graph.h"

#include "platform/win32/file_name.h"
#include "platform/win32/registry.h"
#include "tools/common/tool_cli.h"
#include "tools/common/wide_text.h"

void AddSourceOptions(CLI::App& app, SourceOptions* options) {
  app.add_option(
         "--module", options->module,
         "the filter module to load (default: beside " + app.get_name() + ", else ../lib/vx/)")
      ->type_name("PATH");
  app.add_flag("--registered", options->registered,
               "create the filter through the registry (default: off, load the module)");
  app.add_option("--registry", options->registry,
                 "registry file for --registered (default: $VX_REGISTRY, see below)")
      ->type_name("PATH");
}

int CheckSourceOptions(const std::string& tool, const SourceOptions& options) {
  if (!options.registry.empty() && !options.registered)
    return UsageError(tool, "--registry only applies with --registered");
  // Together with the test above, this leaves three valid forms: no origin given, a module alone,
  // or the registered filter with or without a registry file.
  if (options.registered && !options.module.empty())
    return UsageError(tool,
                      "--module and --registered name two different ways to get the filter; "
                      "give one");
  return -1;
}

// Runs after a partly failed Open too, so it copes with a missing graph. The members are destroyed
// after this body in reverse order of declaration, which leaves m_module for last, once the
// references to its filter held here are gone.
SourceGraph::~SourceGraph() {
  // The pins go first, as they did when each tool held them itself.
  m_outputs.clear();
  if (!m_graph) return;
  // Stopping comes before removal, while the filters are still connected.
  if (m_teardown == Teardown::kStopAndRemoveFilters) m_graph->Stop();
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) m_graph->RemoveFilter(it->get());
}

// Needs the graph, so callers add their own filters after Open has returned -1. A filter the graph
// refused is not recorded, and teardown will not try to remove it.
HRESULT SourceGraph::Add(IBaseFilter* filter, LPCWSTR name) {
  const HRESULT hr = m_graph->AddFilter(filter, name);
  if (SUCCEEDED(hr)) m_filters.emplace_back(filter);
  return hr;
}

int SourceGraph::Open(const std::string& tool, const SourceOptions& options,
                      const std::string& file) {
  // Set before CreateSourceFilter, so that a lookup through the registry finds the chosen file.
  if (!options.registry.empty()) VxSetRegistryPath(options.registry);

  // Names are bytes here: one that is not valid UTF-8 still names its file,
  // its stray bytes carried through UTF-16 as escapes the reader undoes.
  const std::u16string widePath = VxFileNameToWide(file);
  if (widePath.empty()) return Fail(kExitLoadFailed, tool, "the file name is empty", E_INVALIDARG);

  std::string problem;
  HRESULT hr =
      CreateSourceFilter({options.module, options.registered}, &m_module, &m_source, &problem);
  if (FAILED(hr)) return Fail(kExitLoadFailed, tool, problem, hr);

  m_graph = FilterGraph::Create();
  if (!m_graph) return Fail(kExitLoadFailed, tool, "cannot create the filter graph", E_OUTOFMEMORY);
  // The source is the first filter added and therefore the last one removed.
  hr = Add(m_source.get(), u"VX source");
  if (FAILED(hr)) return Fail(kExitLoadFailed, tool, "cannot add the filter to the graph", hr);

  ComPtr<IFileSourceFilter> fileSource;
  hr = m_source.As(&fileSource);
  if (FAILED(hr)) return Fail(kExitLoadFailed, tool, "the filter cannot load files", hr);
  hr = fileSource->Load(widePath.c_str(), nullptr);
  // From here on the message starts with the file's name instead of the tool's; with no step named
  // it reads "file: reason".
  if (FAILED(hr)) return Fail(kExitLoadFailed, file, "", hr);

  // Listed only after Load has succeeded, so the pins are those the filter exposes for this file.
  hr = ListOutputPins(m_source.get(), &m_outputs);
  if (FAILED(hr)) return Fail(kExitLoadFailed, file, "cannot list the filter's pins", hr);
  return -1;
}

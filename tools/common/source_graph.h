// What vxplay and vxprobe do alike before they part ways: the options that
// say where the filter comes from, and a graph holding the filter with the
// user's file loaded and its output pins listed. Main thread only.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "graph/filter_graph.h"
#include "platform/com/com_ptr.h"
#include "tools/common/filter_loader.h"
#include "tools/common/pin_list.h"

struct SourceOptions {
  std::string module;
  bool registered = false;
  std::string registry;
};

// --module, --registered and --registry, with help naming the tool.
void AddSourceOptions(CLI::App& app, SourceOptions* options);

// -1 when the options agree, else kExitUsage after a usage error naming
// `tool`.
int CheckSourceOptions(const std::string& tool, const SourceOptions& options);

class SourceGraph {
 public:
  enum class Teardown { kRemoveFilters, kStopAndRemoveFilters };

  explicit SourceGraph(Teardown teardown) : m_teardown(teardown) {}
  SourceGraph(const SourceGraph&) = delete;
  SourceGraph& operator=(const SourceGraph&) = delete;
  // Whatever way the tool leaves, every filter is removed (which disconnects
  // the pins), last added first, before the filter's module may go away.
  ~SourceGraph();

  // Points the registry at options.registry when given, creates the filter
  // and the graph, adds the filter and loads `file`, then lists the output
  // pins. Returns -1 when the tool should go on, else the exit code
  // (kExitLoadFailed) after printing what failed on stderr.
  int Open(const std::string& tool, const SourceOptions& options, const std::string& file);

  // Adds a filter that is removed again at teardown.
  HRESULT Add(IBaseFilter* filter, LPCWSTR name);

  FilterGraph* Graph() const { return m_graph.get(); }
  IBaseFilter* Source() const { return m_source.get(); }
  const std::vector<FilterPin>& Outputs() const { return m_outputs; }

 private:
  const Teardown m_teardown;
  std::unique_ptr<FilterModule> m_module;
  ComPtr<IBaseFilter> m_source;
  ComPtr<FilterGraph> m_graph;
  std::vector<ComPtr<IBaseFilter>> m_filters;
  std::vector<FilterPin> m_outputs;
};

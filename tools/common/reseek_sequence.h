// vxplay's --reseek: a list of positions the running graph seeks to, one
// after the other, each once every connected renderer has received a given
// number of samples in the current segment or has ended. It lets a user
// replay a sequence of seeks on a file and see, in the trace, what each pin
// received around every one of them.
//
// Threads: the main thread only; it reads the renderers' counts, which
// they keep under their own locks.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "graph/filter_graph.h"
#include "graph/null_renderer.h"

class TraceOutput;

class ReseekSequence {
 public:
  // One seek: a start and, when there is one, a stop that the same
  // SetPositions call sets with it, as a graph manager's seek does.
  struct Seek {
    REFERENCE_TIME start = 0;
    std::optional<REFERENCE_TIME> stop;
  };

  // Seeks in 100 ns, in the order given. `every` is at least 1.
  ReseekSequence(std::vector<Seek> seeks, size_t every)
      : m_positions(std::move(seeks)), m_every(every) {}

  bool Pending() const { return m_next < m_positions.size(); }

  // Seeks to the next position once every renderer in `renderers` has
  // received `every` samples in its current segment or has ended; nothing
  // otherwise. The graph's answer (S_OK when no seek was due), and the
  // seek, when one was made, as a trace line.
  HRESULT Poll(FilterGraph* graph, const std::vector<NullRenderer*>& renderers, TraceOutput* trace);

  // How many seeks Poll has made so far.
  size_t Made() const { return m_next; }

  // The position of the seek that failed, after Poll returned a failure.
  REFERENCE_TIME LastPosition() const { return m_last; }

 private:
  std::vector<Seek> m_positions;
  size_t m_every;
  size_t m_next = 0;
  REFERENCE_TIME m_last = 0;
};

// The trace line of one --reseek: {"event":"reseek","start":N,"stop":N|null}.
std::string TraceReseekLine(REFERENCE_TIME start, std::optional<REFERENCE_TIME> stop);

// Trace lines are built with nlohmann's ordered json so the keys come out in
// the documented order and strings are always escaped correctly.
#include "tools/common/trace_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/common/hresult_text.h"

using ordered_json = nlohmann::ordered_json;

TraceOutput::~TraceOutput() {
  std::string ignored;
  Close(&ignored);
}

bool TraceOutput::Open(const std::string& path, std::string* error, const std::string& input) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_path = path;
  if (path == "-") {
    m_file = stdout;
    m_ownsFile = false;
    return true;
  }
  // Opened without truncating, so that the file can be compared with the
  // input before a byte of it is lost; the check is on the file opened, not
  // on its name, so no link or rename in between can slip past it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot write the " + m_noun + " to " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat opened {};
  struct stat source {};
  if (fstat(fd, &opened) != 0) {
    *error = "cannot write the " + m_noun + " to " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!input.empty() && stat(input.c_str(), &source) == 0 && opened.st_dev == source.st_dev &&
      opened.st_ino == source.st_ino) {
    close(fd);
    *error = m_option + " " + path + " is the input file " + input + "; writing the " + m_noun +
             " there would destroy it. Choose another path";
    return false;
  }
  if (S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
    *error = "cannot write the " + m_noun + " to " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  m_file = fdopen(fd, "w");
  if (!m_file) {
    *error = "cannot write the " + m_noun + " to " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  m_ownsFile = true;
  return true;
}

bool TraceOutput::IsOpen() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_file != nullptr;
}

void TraceOutput::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_file || m_writeError) return;
  if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
      std::fputc('\n', m_file) == EOF)
    m_writeError = errno ? errno : EIO;
}

bool TraceOutput::Close(std::string* error) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_file) return m_writeError == 0;
  if (std::fflush(m_file) != 0 && !m_writeError) m_writeError = errno ? errno : EIO;
  if (m_ownsFile && std::fclose(m_file) != 0 && !m_writeError) m_writeError = errno ? errno : EIO;
  m_file = nullptr;
  if (m_writeError) {
    *error = "writing the " + m_noun + " to " +
             (m_path == "-" ? std::string("standard output") : m_path) +
             " failed: " + std::strerror(m_writeError);
    return false;
  }
  return true;
}

std::string Crc32Hex(const BYTE* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call; samples are far smaller, but a
  // loop costs nothing and never truncates.
  while (size > 0) {
    const uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = crc32(crc, data, chunk);
    data += chunk;
    size -= chunk;
  }
  char text[12];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
  return text;
}

std::string TraceSampleLine(const std::string& pin, IMediaSample* sample, bool typeChanged) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  BYTE* data = nullptr;
  LONG length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || !data || length < 0) length = 0;
  const LONG capacity = sample->GetSize();
  if (length > capacity) length = capacity;

  ordered_json line;
  line["pin"] = pin;
  line["event"] = "sample";
  // VFW_S_NO_STOP_TIME: the sample has a start only; the stop GetTime makes
  // up (start + 1) is not the sample's.
  if (SUCCEEDED(timeResult)) {
    line["start"] = start;
  } else {
    line["start"] = nullptr;
  }
  if (timeResult == S_OK) {
    line["stop"] = stop;
  } else {
    line["stop"] = nullptr;
  }
  line["sync"] = sample->IsSyncPoint() == S_OK;
  line["discontinuity"] = sample->IsDiscontinuity() == S_OK;
  line["preroll"] = sample->IsPreroll() == S_OK;
  line["bytes"] = length;
  line["crc32"] = Crc32Hex(data, static_cast<size_t>(length));
  line["type_change"] = typeChanged;
  return line.dump();
}

std::string TraceErrorLine(HRESULT hr) {
  ordered_json line;
  line["event"] = "error";
  line["hr"] = HResultHex(hr);
  return line.dump();
}

std::string TraceCompleteLine() {
  ordered_json line;
  line["event"] = "complete";
  return line.dump();
}

void PinTracer::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ordered_json line;
  line["pin"] = m_pinName;
  line["event"] = "segment";
  line["start"] = start;
  line["stop"] = stop;
  line["rate"] = rate;
  m_output->WriteLine(line.dump());
}

void PinTracer::OnSample(IMediaSample* sample, bool typeChanged) {
  m_output->WriteLine(TraceSampleLine(m_pinName, sample, typeChanged));
}

void PinTracer::WriteEvent(const char* event) {
  ordered_json line;
  line["pin"] = m_pinName;
  line["event"] = event;
  m_output->WriteLine(line.dump());
}

void PinTracer::OnBeginFlush() { WriteEvent("begin_flush"); }
void PinTracer::OnEndFlush() { WriteEvent("end_flush"); }
void PinTracer::OnEndOfStream() { WriteEvent("eos"); }

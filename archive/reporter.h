// The levelled message channel of the archive engine. A reporter passes
// every message to its listeners first, then emits it itself when the level
// is in its mask. The engine reports; the tools attach a ConsoleReporter.
#pragma once

#include <cstdio>
#include <vector>

#include "platform/file.h"

namespace archive {

enum Level : int {
    kInfo = 1,
    kWarning = 2,
    kError = 4,
    kCritical = 8,
    kDebug = 16,
    kLog = 32,
};

// "info", "warning", ... ; "unknown" for 0; "" for any other value.
const char* LevelName(int level);

class Reporter {
public:
    Reporter() = default;
    // Detaches this reporter from its sources and its listeners.
    virtual ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    virtual void SetLevelMask(int mask) { levelMask = mask; }
    int LevelMask() const { return levelMask; }

    // A listener added twice is kept once. The graph must stay free of cycles.
    void AddListener(Reporter* listener);
    void RemoveListener(Reporter* listener);

    // Listeners first (deepest first), then this reporter's own Output when
    // `level` shares a bit with the mask. An empty text is dropped.
    void Dispatch(int level, const char* text);
    // The system's reason for the failure the message just dispatched at
    // `level` reports ("No space left on device"): listeners first, then
    // OutputReason when `level` is in the mask. An empty reason is dropped.
    // The message's own bytes stay as they are; how the reason shows is
    // the reporter's choice.
    void DispatchReason(int level, const char* reason);

    const std::vector<Reporter*>& Listeners() const { return listeners; }
    const std::vector<Reporter*>& Sources() const { return sources; }

protected:
    // What emitting means; the base class does nothing.
    virtual void Output(const char* text, int level);
    // What showing a reason means; the base class does nothing.
    virtual void OutputReason(const char* reason, int level);

private:
    int levelMask = -1;
    std::vector<Reporter*> listeners;  // not owned
    std::vector<Reporter*> sources;    // not owned
};

// Prints "<level name>: <text>" and CR LF on a stream (standard output by
// default), and a reason as a line of its own, "reason: <text>" and LF, on
// another (standard error by default), so that the messages' bytes stay
// as they are.
class ConsoleReporter : public Reporter {
public:
    explicit ConsoleReporter(std::FILE* stream = stdout, std::FILE* reasons = stderr)
        : stream_(stream), reasons_(reasons) {}
    ~ConsoleReporter() override;

protected:
    void Output(const char* text, int level) override;
    void OutputReason(const char* reason, int level) override;

private:
    std::FILE* stream_;
    std::FILE* reasons_;
};

// Formats printf-style into 4096 bytes (cut to 4095 characters) and
// dispatches on `reporter`. An empty or null format does nothing.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void Report(Reporter& reporter, int level, const char* format, ...);

// Report, then the reason of `failure` (DispatchReason): for a message
// whose bytes are fixed. Messages of our own end with the reason instead
// (platform::ReasonSuffix).
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void ReportFailure(Reporter& reporter, int level, const platform::Failure& failure,
                   const char* format, ...);

}  // namespace archive

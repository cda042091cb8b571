// The levelled message channel of the archive engine. A reporter passes
// every message to its listeners first, then emits it itself when the level
// is in its mask. The engine reports; the tools attach a ConsoleReporter.
#pragma once

#include <cstdio>
#include <vector>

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

    const std::vector<Reporter*>& Listeners() const { return listeners; }
    const std::vector<Reporter*>& Sources() const { return sources; }

protected:
    // What emitting means; the base class does nothing.
    virtual void Output(const char* text, int level);

private:
    int levelMask = -1;
    std::vector<Reporter*> listeners;  // not owned
    std::vector<Reporter*> sources;    // not owned
};

// Prints "<level name>: <text>" and CR LF on a stream (standard output by
// default).
class ConsoleReporter : public Reporter {
public:
    explicit ConsoleReporter(std::FILE* stream = stdout) : stream_(stream) {}
    ~ConsoleReporter() override;

protected:
    void Output(const char* text, int level) override;

private:
    std::FILE* stream_;
};

// Formats printf-style into 4096 bytes (cut to 4095 characters) and
// dispatches on `reporter`. An empty or null format does nothing.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void Report(Reporter& reporter, int level, const char* format, ...);

}  // namespace archive

/*
 * Carries messages through a graph of reporters. Report and ReportFailure turn a format into text
 * for Dispatch, which passes it down to the listeners before the reporter's own Output sees it; a
 * failure's reason then takes the same path through DispatchReason. Each link is stored at both
 * ends, in `listeners` of one reporter and `sources` of the other, so that whichever is destroyed
 * first can unhook itself from the survivor.
 */
#include "archive/reporter.h"

#include <algorithm>
#include <cstdarg>

namespace archive {

namespace {

bool Contains(const std::vector<Reporter*>& list, const Reporter* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void Erase(std::vector<Reporter*>& list, const Reporter* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// Matches whole values, not bits: a combination such as kInfo | kWarning (3) gives an empty
// string.
const char* LevelName(int level) {
    switch (level) {
        case 0:
            return "unknown";
        case kInfo:
            return "info";
        case kWarning:
            return "warning";
        case kError:
            return "error";
        case kCritical:
            return "critical";
        case kDebug:
            return "debug";
        case kLog:
            return "log";
        default:
            return "";
    }
}

Reporter::~Reporter() {
    // RemoveListener edits `sources` of this reporter, so walk a copy.
    const std::vector<Reporter*> mySources = sources;
    for (Reporter* source : mySources) source->RemoveListener(this);
    // Only the far ends are erased here: RemoveListener would shrink `listeners` while this loop
    // walks it.
    for (Reporter* listener : listeners) Erase(listener->sources, this);
    listeners.clear();
    sources.clear();
}

void Reporter::AddListener(Reporter* listener) {
    if (listener == nullptr || Contains(listeners, listener)) return;
    listeners.push_back(listener);
    if (!Contains(listener->sources, this)) listener->sources.push_back(this);
}

void Reporter::RemoveListener(Reporter* listener) {
    if (!Contains(listeners, listener)) return;
    Erase(listener->sources, this);
    Erase(listeners, listener);
}

void Reporter::Dispatch(int level, const char* text) {
    if (text == nullptr || *text == '\0') return;
    // Listeners get the message whatever this reporter's mask says. A cycle would make this
    // recursion endless, and a listener reachable by two paths gets the message twice.
    for (Reporter* listener : listeners) listener->Dispatch(level, text);
    // Level 0 shares no bit with any mask, so it is passed on but not emitted, even under the
    // default mask of -1.
    if ((level & levelMask) != 0) Output(text, level);
}

void Reporter::DispatchReason(int level, const char* reason) {
    if (reason == nullptr || *reason == '\0') return;
    for (Reporter* listener : listeners) listener->DispatchReason(level, reason);
    if ((level & levelMask) != 0) OutputReason(reason, level);
}

void Reporter::Output(const char*, int) {}
void Reporter::OutputReason(const char*, int) {}

ConsoleReporter::~ConsoleReporter() {
    if (stream_) std::fflush(stream_);
}

void ConsoleReporter::Output(const char* text, int level) {
    if (stream_) std::fprintf(stream_, "%s: %s\r\n", LevelName(level), text);
}

void ConsoleReporter::OutputReason(const char* reason, int) {
    if (!reasons_) return;
    // The message before it first, where both streams are one.
    if (stream_) std::fflush(stream_);
    platform::Failure failure;
    failure.text = reason;
    platform::PrintReasonLine(reasons_, failure);
}

namespace {

// The message's text; vsnprintf cuts a longer one to 4095 characters and
// terminates it.
struct MessageText {
    char text[4096] = {};
    MessageText(const char* format, va_list args) {
        std::vsnprintf(text, sizeof text, format, args);
    }
};

}  // namespace

void Report(Reporter& reporter, int level, const char* format, ...) {
    if (format == nullptr || *format == '\0') return;
    va_list args;
    va_start(args, format);
    const MessageText message(format, args);
    va_end(args);
    reporter.Dispatch(level, message.text);
}

void ReportFailure(Reporter& reporter, int level, const platform::Failure& failure,
                   const char* format, ...) {
    if (format == nullptr || *format == '\0') return;
    va_list args;
    va_start(args, format);
    const MessageText message(format, args);
    va_end(args);
    reporter.Dispatch(level, message.text);
    // Sent after the message has been through the whole graph, and even when the formatted message
    // came out empty and was dropped.
    reporter.DispatchReason(level, failure.text.c_str());
}

}  // namespace archive

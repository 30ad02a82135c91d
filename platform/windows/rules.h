// The decisions of the Windows file and report code that Wine cannot show (byte-range locks,
// files pending deletion, invisible window stations), kept apart from the calls so that each is
// one line to read.
#pragma once

namespace freshsig::platform::windows {

// What a refused open, read or replace means.
enum class Failure {
    held,            // a sharing or lock violation: another program has it for a moment
    being_replaced,  // access denied where even the name's attributes are refused: pending deletion
    refused,         // access denied for good: rights, a read-only file, a folder
    other,
};

// What "access denied" means: while a result is being replaced, another run's replace of it may
// be in progress; elsewhere only a file pending deletion (being replaced just now) refuses even
// a look at its attributes. Anything else is a refusal, not worth waiting for.
constexpr Failure access_denied(bool replacing, bool attributes_refused) noexcept {
    return replacing || attributes_refused ? Failure::being_replaced : Failure::refused;
}

// Whether waiting a moment may help.
constexpr bool passes(Failure failure) noexcept {
    return failure == Failure::held || failure == Failure::being_replaced;
}

// ReplaceFileW keeps the result's attributes, security and streams; where the system refuses it
// (file systems without it, a copy it cannot make), the plain move is the way left, except while
// the result is held, when the move fails alike and waiting helps.
constexpr bool move_after_refused_replace(Failure failure) noexcept {
    return failure != Failure::held;
}

// Where the failure report goes: a message box only where someone can see it (a task run whether
// the user is logged on or not has an invisible window station, and a box there waits for ever).
enum class ReportSink { message_box, standard_error, nowhere };

constexpr ReportSink report_sink(bool station_visible, bool has_error_output) noexcept {
    if (station_visible) {
        return ReportSink::message_box;
    }
    return has_error_output ? ReportSink::standard_error : ReportSink::nowhere;
}

}  // namespace freshsig::platform::windows

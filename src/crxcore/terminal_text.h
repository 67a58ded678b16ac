#ifndef CRXCORE_TERMINAL_TEXT_H_
#define CRXCORE_TERMINAL_TEXT_H_

// Text from strangers (names in a package or a folder, manifest strings)
// made safe to show on a terminal, which would act on a control character
// instead of showing it: an ESC starts a sequence that recolours, moves
// the cursor or erases, and a CR sends the line back to its start.

#include <string>
#include <string_view>

namespace crxcore {

// `text` with everything a terminal could act on shown as an escape: each
// C0 control (0x00 to 0x1F) and DEL (0x7F) as "\xHH", each C1 control
// (U+0080 to U+009F, which some terminals take as the start of a sequence)
// as "\uHHHH", and each byte that is not part of well-formed UTF-8 as
// "\xHH", with lowercase hex digits. Everything else, other characters of
// any script and the backslash among them, stays as it is: a backslash is
// what separates a Windows path's folders, and such paths must read as
// typed, so an escape cannot be told by sight from the same six or four
// characters in a name.
std::string escapeForTerminal(std::string_view text);

}  // namespace crxcore

#endif  // CRXCORE_TERMINAL_TEXT_H_

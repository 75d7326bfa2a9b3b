/*
 * Prints the one-time code of a record. OtpCommand checks its flags first (--clip with --qr is a
 * usage error, --qr needs a terminal on standard output), then the key and the clipboard, looks up
 * the record and parses the TOTP lines of its comment, of which Choose takes the first without an
 * error. With --qr the secret's URI is drawn by PrintQr; otherwise TotpCode gives the code for the
 * current time, which is printed or copied, with the seconds it stays valid on standard error.
 * RunOtp first turns a #N argument into a record name.
 */
#include "tools/otp.h"

#include <qrencode.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/exit_status.h"
#include "store/record.h"
#include "store/store.h"
#include "term/io.h"
#include "tools/clip.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/record.h"
#include "tools/report.h"
#include "tools/totp.h"

namespace {

// Draws text as a QR code, two rows of modules per line of half blocks,
// light on dark whatever the terminal's colours, with a quiet zone of four.
bool PrintQr(const Secret& text) {
  // Version 0 lets libqrencode pick the smallest version the text fits; level M, 8-bit mode, case
  // kept.
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) return false;
  constexpr int kQuiet = 4;
  const int width = code->width;
  // Coordinates include the quiet zone, which is light; inside the symbol, bit 0 of a module's
  // byte set means dark.
  auto light = [&](int x, int y) {
    x -= kQuiet;
    y -= kQuiet;
    if (x < 0 || y < 0 || x >= width || y >= width) return true;
    return (code->data[y * width + x] & 1) == 0;
  };
  Secret drawing;
  // Each text line covers rows y and y+1: a 21-module code plus 8 quiet modules is 29 rows, so 15
  // lines; on the last, y = 28, bottom is false and its lower half shows the black background.
  for (int y = 0; y < width + 2 * kQuiet; y += 2) {
    // Bright white on black, set on each line and reset at its end, so light modules are the drawn
    // blocks whatever the terminal's colours.
    drawing.append("\033[97;40m");
    for (int x = 0; x < width + 2 * kQuiet; ++x) {
      const bool top = light(x, y), bottom = y + 1 < width + 2 * kQuiet && light(x, y + 1);
      drawing.append(top ? (bottom ? "█" : "▀") : (bottom ? "▄" : " "));
    }
    drawing.append("\033[0m\n");
  }
  // The modules encode the secret, so they are wiped before libqrencode frees them; the drawing is
  // held in a Secret too.
  WipeBytes(code->data, static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
  QRcode_free(code);
  std::fwrite(drawing.data(), 1, drawing.size(), stdout);
  // The drawing goes out in one write; a failing flush makes the caller report errno.
  return std::fflush(stdout) == 0;
}

// The first usable secret of the comment, the others named on standard
// error. Null, once the reason is there, when none is usable.
const TotpLine* Choose(const std::vector<TotpLine>& lines, std::string_view name) {
  const TotpLine* chosen = nullptr;
  // chosen is the first line without an error; later error-free lines are named below as other
  // secrets.
  for (const TotpLine& l : lines)
    if (chosen == nullptr && l.error.empty()) chosen = &l;
  if (lines.empty()) Warn(Quoted(name) + " has no TOTP secret in its comment");
  for (const TotpLine& l : lines) {
    if (&l == chosen) continue;
    const std::string where = "line " + std::to_string(l.line) + " of the comment";
    // An error line is marked "not used" only when another line was chosen; when none was, its
    // error alone is the reason.
    if (!l.error.empty())
      Warn(where + ": " + l.error + (chosen ? "; not used" : ""));
    else
      Warn(where + " holds another secret; not used");
  }
  // Reaching kMaxTotpLines means reading may have stopped there, so further lines are warned of.
  if (lines.size() == kMaxTotpLines) Warn("secret lines after these were not read");
  return chosen;
}

}  // namespace

int OtpCommand(const OtpOptions& o) {
  // Usage errors are found before the key is taken or the record read.
  if (o.clip && o.qr) {
    Warn("--clip and --qr cannot be given together");
    return kExitUsage;
  }
  if (o.qr && !isatty(STDOUT_FILENO)) {
    Warn("--qr draws on a terminal only, and standard output is not one");
    return kExitUsage;
  }
  unsigned seconds = 0;
  if (o.clip && !ClipSeconds(seconds)) return kExitUsage;
  // KeyMayRead gives a negative value to go on, else the exit status to end with.
  if (const int status = KeyMayRead(); status >= 0) return status;
  if (o.clip && !ClipboardReady()) return kExitFailed;
  const Found found = FindRecord(o.name);
  if (found.holds != SlotHolds::kThisName) return ReportLookup(found, o.name);
  const std::vector<TotpLine> lines = FindTotps(GetInfo(found.slot, "comment"));
  const TotpLine* chosen = Choose(lines, o.name);
  if (chosen == nullptr) return kExitFailed;
  const Totp& totp = chosen->totp;
  if (o.qr) {
    // The URI is labelled with the secret's own label, else the record name.
    if (PrintQr(TotpUri(totp, totp.label.empty() ? o.name : totp.label))) return kExitOk;
    Warn(std::string("cannot draw the QR code: ") + std::strerror(errno));
    return kExitFailed;
  }
  Secret code;
  unsigned left = 0;
  std::string why;
  // left receives the seconds until the code changes; why the reason when the secret gives no
  // code.
  if (!TotpCode(totp, std::time(nullptr), code, left, why)) {
    Warn("line " + std::to_string(chosen->line) + " of the comment: " + why);
    return kExitFailed;
  }
  if (o.clip) {
    if (const int status = CopyToClipboard(code, "the code of " + Quoted(o.name), seconds);
        status != kExitOk)
      return status;
  } else {
    Print(code);
  }
  // This goes to standard error, so standard output holds the code alone.
  Warn("valid for " + std::to_string(left) + " more seconds");
  return kExitOk;
}

namespace {

OtpOptions otp_options;

void AddOtpOptions(CLI::App& sub) {
  OtpOptions& o = otp_options;
  sub.add_option("NAME", o.name, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
  sub.add_flag("--clip", o.clip, "Copy the code to the clipboard instead");
  sub.add_flag("--qr", o.qr, "Draw the secret as a QR code (on a terminal)");
}

int RunOtp() {
  // A #N argument becomes the record name here; when that fails, the reason is already on standard
  // error.
  if (!ResolveNumber(otp_options.name)) return kExitFailed;
  return OtpCommand(otp_options);
}

}  // namespace

const ToolCommand kOtpRow{"otp", "Print the one-time code from a record's comment",
                          AddOtpOptions, AlwaysOnStore, RunOtp};

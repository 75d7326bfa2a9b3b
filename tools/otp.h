// otp: the one-time code of a record, from the TOTP secret in its comment;
// on the clipboard, or its secret as a QR code for a phone.
#pragma once

#include <string>

struct OtpOptions {
  std::string name;
  bool clip = false;  // copy the code instead of printing it
  bool qr = false;    // draw the secret's URI instead
};

// Prints the current code of the first usable secret in the comment of the
// record o.name on standard output and the seconds it stays valid on
// standard error, naming the other secret lines; or copies the code as clip
// does; or draws the otpauth:// URI as a QR code, only on a terminal. 1
// when there is no such record or no usable secret, 2 for --qr off a
// terminal.
int OtpCommand(const OtpOptions& o);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kOtpRow;

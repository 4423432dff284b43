// Settings files in the Windows profile-file format ("INI files"), and the whole-file reading
// they share with the other small settings files of the system.
//
// The rules, as the Windows profile functions apply them:
// - A line "[name]" starts a section (the name runs to the last "]" of the line); a line
//   "key=value" is a key of the section above it; lines starting with ";" are comments; blank
//   lines, lines before the first section and lines without "=" hold no key.
// - Section and key names compare without regard to case (ASCII letters); names and values are
//   trimmed of blanks and control characters; a value enclosed in a matching pair of double
//   quotes or apostrophes is read without them.
// - The first section of a name, and the first key of a name in it, are the ones read and
//   written. A section is present when it holds at least one key.
// - Lines end with LF or CR LF; a UTF-8 byte-order mark at the start is skipped.
//
// Windows reads and writes settings files by these rules too, over UTF-8 text, rather than
// through the profile functions themselves: those write a file by rewriting it in place (a crash
// or a full disk leaves a part of it, and the launcher's servers file must never be lost), read a
// file without a byte-order mark in the ANSI code page (server names are UTF-8), and write a value
// without the quotes that keep its blanks when it is read back.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/sysutils.h"

namespace zemlo::platform {

// The longest value a read returns, in bytes: the Windows profile functions read into a buffer
// of 2048 characters with its terminating zero. A longer value is cut to the whole UTF-8
// characters that fit.
inline constexpr std::size_t IniMaxValueLength = 2047;
// The largest settings file that is read. A larger file reads as empty and is not written to,
// so a stray huge file costs neither the memory nor the time of holding it.
inline constexpr std::size_t IniMaxFileSize = std::size_t{256} << 20;

// A settings file cannot be written, or a name or value cannot be stored in one.
class EIniFileException : public Exception {
  ZEMLO_CLASS(EIniFileException, Exception)
 public:
  using Exception::Exception;
};

enum class TFileReadStatus { Ok, Missing, NotAFile, TooLarge, Unreadable };

struct TFileReadResult {
  TFileReadStatus Status = TFileReadStatus::Ok;
  int OSError = 0;  // the OS's error number when Status is Unreadable (errno, GetLastError)

  bool Ok() const noexcept { return Status == TFileReadStatus::Ok; }
  // Why the file was not read, for a message: "No such file", "Not a regular file", "File is
  // larger than N bytes" or the OS's text.
  std::string Reason() const;
};

// Reads the regular file at `path` whole into `text` (emptied first). On POSIX a file of up to
// 16 KiB costs one open and one read, a larger one is sized first; on Windows the open handle
// tells the size first. Either way the file is read to the size it had then. Anything but a
// regular file (a folder, a FIFO or pipe, a device such as "NUL") is refused without waiting on
// it, and so is a file larger than `maxSize`. Writers and replacements may go on meanwhile (on
// Windows the file is shared for reading, writing and deleting). Never raises.
TFileReadResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& text);

// Reads the regular file at `path` from its start to its end in pieces of at most `pieceSize`
// bytes, handing each to `onPiece`, so a file of any size is read in bounded memory. Anything but
// a regular file is refused as ReadWholeFile refuses it; a read error after some pieces stops the
// reading with Unreadable. Raises only what `onPiece` raises.
TFileReadResult ReadFileInPieces(const std::string& path, std::size_t pieceSize,
                                 const std::function<void(std::string_view piece)>& onPiece);

// Replaces the file at `path` with `text` in one rename: the text goes to a temporary file
// beside it, is flushed to the disk and renamed over it (MoveFileEx with write-through on
// Windows), so no reader ever sees half a file and a crash leaves the old or the new one. The
// new file keeps an existing file's permissions on POSIX, its hidden and system attributes on
// Windows (where its access rights are those the folder gives new files, and a read-only or
// exclusively opened file cannot be replaced).
// Returns 0, or the OS error that stopped it (the temporary file is then removed). The
// temporary files of `path` that writers killed half way left behind (their process no longer
// exists) are removed first.
int ReplaceWholeFile(const std::string& path, std::string_view text);

// The profile-file rules over a text in memory. The view must outlive the object.
class TIniText {
 public:
  explicit TIniText(std::string_view text) noexcept : FText(text) {}

  bool SectionExists(std::string_view section) const;
  // True when the section holds the key, even with an empty value.
  bool ValueExists(std::string_view section, std::string_view ident) const;
  // The key's value (at most IniMaxValueLength bytes), or `defaultValue` when the section or
  // the key is missing.
  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view defaultValue) const;
  // The text with the key set to `value`: the key's line is replaced where it exists, else the
  // line is added after the section's last key, else the section is appended. Every other line
  // stays byte for byte; new lines take the text's line break (CR LF when its first line ends
  // so, else LF). Names are trimmed as reads trim them; a value that reading would change
  // (blanks or control characters at an end, a pair of enclosing quotes) is written in double
  // quotes so it reads back as given. Raises EIniFileException for what a line cannot hold: an
  // empty name, a line break in a name or value, "=" in the key, a key starting with ";" or "[".
  std::string WithValue(std::string_view section, std::string_view ident,
                        std::string_view value) const;

 private:
  std::string_view FText;
};

// A settings file on disk. Nothing is held open or cached: every read reads the file anew and
// every write replaces it at once, so other processes see each write and each read sees theirs.
// A file that is missing or cannot be read gives the defaults.
class TIniFile : public TObject {
  ZEMLO_CLASS(TIniFile, TObject)
 public:
  // The path is used as given (a relative path counts from the current folder).
  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

  const std::string& FileName() const noexcept { return FFileName; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  std::string ReadString(std::string_view section, std::string_view ident,
                         std::string_view defaultValue) const;
  // Sets the key as TIniText::WithValue does and replaces the file atomically: the new text
  // goes to a temporary file in the same folder, is flushed to the disk and renamed over the
  // file, so a crash leaves either the old or the new file, never a part of one. A link is
  // followed and its target replaced. Raises EIniFileException "Unable to write to <file>:
  // <reason>" when the file exists but cannot be read (it would be lost) or cannot be replaced.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);

 private:
  std::string FFileName;
};

}  // namespace zemlo::platform

namespace zemlo {
using platform::EIniFileException;
using platform::TIniFile;
}  // namespace zemlo

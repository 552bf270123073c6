/*
 * Finds every place in one JSON trace line where a secret form shows, and writes each such run of
 * bytes as "***". Each quoted string is read raw, with its JSON escapes undone, and with
 * percent-escapes undone over up to four rounds. A Reading maps every decoded byte back to the
 * range of line bytes it came from, so a match in decoded text marks the original escapes. Bare
 * tokens such as numbers are searched as written. The marks, one per line byte, then drive a
 * single rewrite pass: masks inside strings keep the quotes around them, and a masked token
 * becomes a quoted "***".
 */
#include "trace/mask.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "utils/base64.h"

namespace elvano::trace::detail {
namespace {

constexpr std::string_view kMask = "***";

// ASCII letters only: bytes of 0x80 and above pass through, so UTF-8 sequences are never altered.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void lowerAll(std::string& text) {
  for (char& c : text) c = lower(c);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Text read out of part of the line: each byte with the range of the line's
// bytes it was read from (an escape gives one byte from several). Lower case,
// since only searched; wiped when dropped, as it may spell a secret.
struct Reading {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> from;

  Reading() = default;
  Reading(Reading&&) = default;
  Reading& operator=(Reading&&) = default;
  // Both the decoded text and the raw copy can spell a secret.
  ~Reading() { platform::WipeString(bytes); }

  // Letters are lowered here, so every reading compares against the lower-case forms that addForm
  // stores.
  void push(char c, std::size_t begin, std::size_t end) {
    bytes += lower(c);
    from.emplace_back(begin, end);
  }
};

// Each encoded byte gets the whole escape's range, so a match that touches any of those bytes
// marks the full escape. For example, cp 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. A lone
// surrogate is below 0x10000 and gets three bytes.
void pushUtf8(Reading& out, std::uint32_t cp, std::size_t begin, std::size_t end) {
  char encoded[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    encoded[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    encoded[n++] = static_cast<char>(0xC0 | (cp >> 6));
    encoded[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    encoded[n++] = static_cast<char>(0xE0 | (cp >> 12));
    encoded[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    encoded[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    encoded[n++] = static_cast<char>(0xF0 | (cp >> 18));
    encoded[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    encoded[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    encoded[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  for (std::size_t i = 0; i < n; ++i) out.push(encoded[i], begin, end);
}

// Four hex digits at `at`, or -1.
long hex4(std::string_view line, std::size_t at, std::size_t end) {
  // Fewer than four characters before `end` is not an escape.
  if (at + 4 > end) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hexValue(line[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The string's content between its quotes, [begin, end) of the line, with
// its JSON escapes undone.
Reading unescapeJson(std::string_view line, std::size_t begin, std::size_t end) {
  Reading out;
  for (std::size_t i = begin; i < end; ++i) {
    // A backslash that is the string's last character is kept as a plain byte.
    if (line[i] != '\\' || i + 1 >= end) {
      out.push(line[i], i, i + 1);
      continue;
    }
    const char kind = line[i + 1];
    char plain = 0;
    switch (kind) {
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        // Any other letter after a backslash reads as that letter, with both characters as its
        // source range.
        plain = kind;  // \" \\ \/
    }
    if (kind != 'u') {
      out.push(plain, i, i + 2);
      ++i;
      continue;
    }
    long cp = hex4(line, i + 2, end);
    if (cp < 0) {
      out.push(line[i], i, i + 1);
      continue;
    }
    std::size_t last = i + 6;
    if (cp >= 0xD800 && cp < 0xDC00 && last + 1 < end && line[last] == '\\' &&
        line[last + 1] == 'u') {
      const long low = hex4(line, last + 2, end);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        last += 6;
      }
    }
    pushUtf8(out, static_cast<std::uint32_t>(cp), i, last);
    // The loop's ++i then lands on `last`.
    i = last - 1;
  }
  return out;
}

// `in` with its percent-escapes undone once; `changed` tells whether any was.
Reading unescapePercent(const Reading& in, bool& changed) {
  Reading out;
  changed = false;
  const std::string& b = in.bytes;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Both hex digits must be present, so a trailing "%5" stays as it is. The decoded byte spans
    // from the '%' source start to the second digit's source end, so ranges compose across JSON
    // escapes and earlier rounds.
    if (b[i] == '%' && i + 2 < b.size() && hexValue(b[i + 1]) >= 0 && hexValue(b[i + 2]) >= 0) {
      out.push(static_cast<char>(hexValue(b[i + 1]) * 16 + hexValue(b[i + 2])), in.from[i].first,
               in.from[i + 2].second);
      i += 2;
      changed = true;
      continue;
    }
    out.push(b[i], in.from[i].first, in.from[i].second);
  }
  return out;
}

// kWholeToken is kept apart from kInString, because its run must be wrapped in quotes when it is
// written.
enum Mark : unsigned char { kKept = 0, kInString = 1, kWholeToken = 2 };

void markFound(const Reading& reading, const std::vector<platform::Secret>& forms,
               std::vector<unsigned char>& marks) {
  for (const platform::Secret& form : forms) {
    const std::string_view needle = form.view();
    if (needle.empty()) continue;
    // Searching again from at + 1 also finds overlapping matches. The marked range runs from the
    // source start of the match's first byte to the source end of its last.
    for (std::size_t at = reading.bytes.find(needle); at != std::string::npos;
         at = reading.bytes.find(needle, at + 1)) {
      const std::size_t begin = reading.from[at].first;
      const std::size_t end = reading.from[at + needle.size() - 1].second;
      for (std::size_t i = begin; i < end; ++i) marks[i] = kInString;
    }
  }
}

// Undoing percent-escapes again stops once nothing changes, or after a few
// rounds (an escape of an escape of an escape).
constexpr int kPercentRounds = 4;

void markString(std::string_view line, std::size_t begin, std::size_t end,
                const std::vector<platform::Secret>& forms, std::vector<unsigned char>& marks) {
  Reading reading = unescapeJson(line, begin, end);
  // As written, too: a secret may itself hold what reads as an escape.
  Reading written;
  // The raw reading catches a form whose own text contains a backslash or a percent sign as
  // written.
  for (std::size_t i = begin; i < end; ++i) written.push(line[i], i, i + 1);
  markFound(written, forms, marks);
  markFound(reading, forms, marks);
  // Each round decodes the previous round's output, so a double escape such as %2520 is found in
  // the second round.
  for (int round = 0; round < kPercentRounds; ++round) {
    bool changed = false;
    Reading next = unescapePercent(reading, changed);
    if (!changed) break;
    markFound(next, forms, marks);
    reading = std::move(next);
  }
  // An escape is masked whole or not at all, so that the line stays JSON.
  const Reading units = unescapeJson(line, begin, end);
  for (const auto& [from, to] : units.from) {
    bool touched = false;
    for (std::size_t i = from; i < to; ++i) touched = touched || marks[i] != kKept;
    if (touched) {
      for (std::size_t i = from; i < to; ++i) marks[i] = kInString;
    }
  }
}

// JSON punctuation and whitespace end a bare token, such as a number or a literal.
bool isStructural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"' ||
         c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// A match marks the whole token, since a token can't hold "***" in part. With secret 73154,
// 1731543 is written "***".
void markToken(std::string_view line, std::size_t begin, std::size_t end,
               const std::vector<platform::Secret>& forms, std::vector<unsigned char>& marks) {
  Reading token;
  for (std::size_t i = begin; i < end; ++i) token.push(line[i], i, i + 1);
  for (const platform::Secret& form : forms) {
    if (!form.empty() && token.bytes.find(form.view()) != std::string::npos) {
      for (std::size_t i = begin; i < end; ++i) marks[i] = kWholeToken;
      return;
    }
  }
}

// Trailing '=' is removed, so base64 forms match whatever padding the line carries; the padding
// stays visible after the mask.
void addForm(std::vector<platform::Secret>& forms, std::string&& text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  lowerAll(text);
  forms.emplace_back(std::move(text));
}

}  // namespace

std::vector<platform::Secret> SecretForms(std::string_view login, const platform::Secret& secret) {
  std::vector<platform::Secret> forms;
  // An empty secret gives no forms at all, so nothing is ever masked for it.
  if (secret.empty()) return forms;
  addForm(forms, std::string(secret.view()));
  addForm(forms, utils::EncodeBase64(secret.view()));
  addForm(forms, utils::EncodeBase64Url(secret.view()));
  std::string pair_text(login);
  pair_text += ':';
  pair_text += secret.view();
  // The joined login and secret are held as a Secret, like every form.
  const platform::Secret pair(std::move(pair_text));
  addForm(forms, utils::EncodeBase64(pair.view()));
  addForm(forms, utils::EncodeBase64Url(pair.view()));
  return forms;
}

std::string MaskLine(std::string_view line, const std::vector<platform::Secret>& forms) {
  // One mark per line byte, all starting as kept.
  std::vector<unsigned char> marks(line.size(), kKept);
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '"') {
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      end = std::min(end, line.size());
      markString(line, i + 1, end, forms, marks);
      // Skips the closing quote; an unclosed string ends the scan.
      i = end + 1;
    } else if (isStructural(line[i])) {
      ++i;
    } else {
      std::size_t end = i;
      while (end < line.size() && !isStructural(line[end])) ++end;
      markToken(line, i, end, forms, marks);
      i = end;
    }
  }
  std::string out;
  out.reserve(line.size());
  // Each maximal run of one mark becomes a single "***", so adjacent matches merge into one mask.
  for (std::size_t i = 0; i < line.size();) {
    if (marks[i] == kKept) {
      out += line[i++];
      continue;
    }
    const unsigned char mark = marks[i];
    if (mark == kWholeToken) out += '"';
    out += kMask;
    if (mark == kWholeToken) out += '"';
    while (i < line.size() && marks[i] == mark) ++i;
  }
  return out;
}

}  // namespace elvano::trace::detail

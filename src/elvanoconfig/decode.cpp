// Decoding of the configuration file, driven by RapidJSON's SAX reader so that
// our own rules (key matching, repeated keys, null, types) stay in one place.
//
// The reader sees the text as json::ReaderInput leaves it: unpaired
// surrogates as U+FFFD, and every number that cannot fill a 32-bit integer as
// a harmless "0e000...", which still fails an integer field as a wrong type
// and is skipped elsewhere.
//
// Key matching: a member's key matches a field when it equals the field's key
// under Unicode simple case folding. Every field key is ASCII, so the only
// characters outside ASCII that can match are the two whose simple folding is
// an ASCII letter: U+212A KELVIN SIGN (k) and U+017F LATIN SMALL LETTER LONG S
// (s). Any other character outside ASCII makes the key match nothing; no wider
// folding table is needed. An exact match is always also a folded match of the
// same field, since no two keys of one record fold alike.

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "elvanoconfig/config.h"
#include "json/reader_input.h"
#include "utils/utf8.h"

namespace elvano::elvanoconfig {
namespace {

constexpr const char* kParseError = "JSON_PARSE_ERROR";

// ---------------------------------------------------------------------------
// Key folding.

// Folds `key` to ASCII lower case into `out`; false when a character cannot
// fold onto ASCII (and so the key matches no field).
bool foldKey(std::string_view key, std::string& out) {
  out.clear();
  for (std::size_t pos = 0; pos < key.size();) {
    const utils::DecodedChar c = utils::DecodeAt(key, pos);
    pos += c.length;
    if (c.code_point < 0x80) {
      char ascii = static_cast<char>(c.code_point);
      if (ascii >= 'A' && ascii <= 'Z') ascii = static_cast<char>(ascii - 'A' + 'a');
      out += ascii;
    } else if (c.code_point == 0x212A) {  // KELVIN SIGN
      out += 'k';
    } else if (c.code_point == 0x017F) {  // LATIN SMALL LETTER LONG S
      out += 's';
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The SAX handler.

// A decoded string as it is stored: each byte outside valid UTF-8 as U+FFFD.
std::string storedText(const char* text, rapidjson::SizeType length) {
  const std::string_view raw(text, length);
  for (const char c : raw) {
    if (static_cast<unsigned char>(c) >= 0x80) return utils::ToValidUtf8(raw);
  }
  return std::string(raw);
}

// What the next value fills.
enum class Slot : std::uint8_t {
  Ignore,       // an unknown member: skipped whatever it is
  Skip,         // inside a skipped value
  Config,       // record ElvanosafeConfig
  ExecPeriod,   // record BackupExecPeriod
  PeriodDate,   // record PeriodDate
  Job,          // record BackupJob
  JobList,      // list of BackupJob
  TextList,     // list of text
  JobElement,   // next element of a job list
  TextElement,  // next element of a text list
  Text,
  Int,
  Bool,
};

struct Target {
  Slot slot;
  void* field;
};

struct Frame {
  Slot kind;    // Config, ExecPeriod, PeriodDate, Job, JobList, TextList or Skip
  void* field;  // the record or list being filled
  Target pending{Slot::Ignore, nullptr};  // object frames: the member named by the last key
  std::size_t depth = 0;                  // Skip frames: open containers
};

class ConfigHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ConfigHandler> {
 public:
  explicit ConfigHandler(ElvanosafeConfig& config) : root_(&config) {}

  bool wrongType() const { return wrongType_; }

  bool Null() {
    const Target t = expected();
    switch (t.slot) {
      case Slot::JobList:
        static_cast<std::vector<BackupJob>*>(t.field)->clear();
        break;
      case Slot::TextList:
        static_cast<std::vector<std::string>*>(t.field)->clear();
        break;
      case Slot::JobElement:
        static_cast<std::vector<BackupJob>*>(t.field)->emplace_back();
        break;
      case Slot::TextElement:
        static_cast<std::vector<std::string>*>(t.field)->emplace_back();
        break;
      case Slot::Config:  // only at the top: the document must be an object
        wrongType_ = true;
        break;
      default:
        break;
    }
    return true;
  }

  bool Bool(bool value) {
    const Target t = expected();
    if (t.slot == Slot::Bool) {
      *static_cast<bool*>(t.field) = value;
    } else {
      scalarMismatch(t);
    }
    return true;
  }

  bool Int(int value) { return integer(value); }
  bool Uint(unsigned value) { return integer(static_cast<std::int64_t>(value)); }
  bool Int64(std::int64_t value) { return integer(value); }
  bool Uint64(std::uint64_t) { return scalar(); }
  bool Double(double) { return scalar(); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    const Target t = expected();
    if (t.slot == Slot::Text) {
      *static_cast<std::string*>(t.field) = storedText(text, length);
    } else if (t.slot == Slot::TextElement) {
      static_cast<std::vector<std::string>*>(t.field)->push_back(storedText(text, length));
    } else {
      scalarMismatch(t);
    }
    return true;
  }

  bool StartObject() {
    const Target t = expected();
    switch (t.slot) {
      case Slot::Config:
      case Slot::ExecPeriod:
      case Slot::PeriodDate:
        stack_.push_back({t.slot, t.field});
        break;
      case Slot::JobElement: {
        auto* jobs = static_cast<std::vector<BackupJob>*>(t.field);
        jobs->emplace_back();
        stack_.push_back({Slot::Job, &jobs->back()});
        break;
      }
      default:
        skipContainer(t);
        break;
    }
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    Frame& top = stack_.back();
    if (top.kind != Slot::Skip) top.pending = lookup(top, {text, length});
    return true;
  }

  bool EndObject(rapidjson::SizeType) { return endContainer(); }

  bool StartArray() {
    const Target t = expected();
    if (t.slot == Slot::JobList) {
      static_cast<std::vector<BackupJob>*>(t.field)->clear();
      stack_.push_back({Slot::JobList, t.field});
    } else if (t.slot == Slot::TextList) {
      static_cast<std::vector<std::string>*>(t.field)->clear();
      stack_.push_back({Slot::TextList, t.field});
    } else {
      skipContainer(t);
    }
    return true;
  }

  bool EndArray(rapidjson::SizeType) { return endContainer(); }

 private:
  Target expected() const {
    if (stack_.empty()) return {Slot::Config, root_};
    const Frame& top = stack_.back();
    switch (top.kind) {
      case Slot::Skip:
        return {Slot::Skip, nullptr};
      case Slot::JobList:
        return {Slot::JobElement, top.field};
      case Slot::TextList:
        return {Slot::TextElement, top.field};
      default:
        return top.pending;
    }
  }

  bool integer(std::int64_t value) {
    const Target t = expected();
    if (t.slot == Slot::Int && value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
      *static_cast<std::int32_t*>(t.field) = static_cast<std::int32_t>(value);
    } else {
      scalarMismatch(t);
    }
    return true;
  }

  // A number that is not a 32-bit integer.
  bool scalar() {
    scalarMismatch(expected());
    return true;
  }

  // A scalar that the target does not take: fine where values are skipped,
  // a type failure anywhere else.
  void scalarMismatch(const Target& t) {
    if (t.slot != Slot::Ignore && t.slot != Slot::Skip) wrongType_ = true;
  }

  void skipContainer(const Target& t) {
    if (t.slot == Slot::Skip) {
      ++stack_.back().depth;
      return;
    }
    if (t.slot != Slot::Ignore) wrongType_ = true;
    Frame skip{Slot::Skip, nullptr};
    skip.depth = 1;
    stack_.push_back(skip);
  }

  bool endContainer() {
    Frame& top = stack_.back();
    if (top.kind == Slot::Skip && --top.depth > 0) return true;
    stack_.pop_back();
    return true;
  }

  Target lookup(const Frame& frame, std::string_view key) {
    if (!foldKey(key, folded_)) return {Slot::Ignore, nullptr};
    const std::string_view k = folded_;
    switch (frame.kind) {
      case Slot::Config: {
        auto* c = static_cast<ElvanosafeConfig*>(frame.field);
        if (k == "period") return {Slot::Text, &c->Period};
        if (k == "execperiod") return {Slot::ExecPeriod, &c->ExecPeriod};
        if (k == "sendperiodicreport") return {Slot::Bool, &c->SendPeriodicReport};
        if (k == "periodicreport") return {Slot::Text, &c->PeriodicReport};
        if (k == "emailaddress") return {Slot::Text, &c->EmailAddress};
        if (k == "backup") return {Slot::JobList, &c->Jobs};
        if (k == "incrementalsave") return {Slot::Text, &c->IncrementalSave};
        break;
      }
      case Slot::ExecPeriod: {
        auto* p = static_cast<BackupExecPeriod*>(frame.field);
        if (k == "start") return {Slot::PeriodDate, &p->Start};
        if (k == "end") return {Slot::PeriodDate, &p->End};
        break;
      }
      case Slot::PeriodDate: {
        auto* d = static_cast<PeriodDate*>(frame.field);
        if (k == "month") return {Slot::Int, &d->Month};
        if (k == "day") return {Slot::Int, &d->Day};
        if (k == "hour") return {Slot::Int, &d->Hour};
        if (k == "minute") return {Slot::Int, &d->Minute};
        break;
      }
      case Slot::Job: {
        auto* j = static_cast<BackupJob*>(frame.field);
        if (k == "localdir") return {Slot::Text, &j->LocalDir};
        if (k == "excluderegexp") return {Slot::TextList, &j->ExcludeRegexp};
        if (k == "serverdir") return {Slot::Text, &j->ServerDir};
        if (k == "serveruser") return {Slot::Text, &j->ServerUser};
        if (k == "serverhost") return {Slot::Text, &j->ServerHost};
        if (k == "serverport") return {Slot::Int, &j->ServerPort};
        if (k == "disablevss") return {Slot::Bool, &j->DisableVSS};
        if (k == "beforecmd") return {Slot::Text, &j->BeforeCmd};
        if (k == "aftercmd") return {Slot::Text, &j->AfterCmd};
        if (k == "type") return {Slot::Text, &j->Type};
        break;
      }
      default:
        break;
    }
    return {Slot::Ignore, nullptr};
  }

  ElvanosafeConfig* root_;
  std::vector<Frame> stack_;
  std::string folded_;
  bool wrongType_ = false;
};

}  // namespace

Status DecodeConfig(std::string_view text, ElvanosafeConfig& config) {
  // A NUL byte is never valid JSON text; refusing it here also keeps the
  // reader, which takes NUL for the end of input, from stopping early.
  if (text.find('\0') != std::string_view::npos) return Fail(kParseError);
  const json::ReaderInput prepared(text);
  const std::string_view input = prepared.text();

  ElvanosafeConfig decoded = config;
  ConfigHandler handler(decoded);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(input.data(), input.size());
  // Iterative: nesting depth costs heap, never call stack.
  const rapidjson::ParseResult parsed =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  if (parsed.IsError()) return Fail(kParseError);
  // Valid text: what was decoded stands even when a value had the wrong type.
  config = std::move(decoded);
  if (handler.wrongType()) return Fail(kParseError);
  return {};
}

}  // namespace elvano::elvanoconfig

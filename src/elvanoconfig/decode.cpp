// Decoding of the configuration file, driven by RapidJSON's SAX reader so that
// our own rules (key matching, repeated keys, null, types) stay in one place.
//
// The reader sees the text as json::ReaderInput leaves it: unpaired
// surrogates as U+FFFD, and every number that cannot fill a 32-bit integer as
// a harmless "0e000...", which still fails an integer field as a wrong type
// and is skipped elsewhere.
//
// Key matching: a member's key matches a field when it equals the field's key
// under the folding of json/key_fold.h. An exact match is always also a folded
// match of the same field, since no two keys of one record fold alike.
//
// Memory: the text is decoded in place (strings are unescaped where they lie,
// never gathered on the reader's stack), and the handler keeps an estimate of
// what the record and the reader's nesting stack hold, with the allocator's
// share. Each allocation is weighed before it is made, so a text whose record
// would not fit stops the decoding before the memory is taken: millions of
// empty jobs ("{},{}"), endless exclusion lists, deep nesting. Such a text is
// reported as too large to read, not as a syntax error.

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "elvanoconfig/config.h"
#include "json/key_fold.h"
#include "json/reader_input.h"
#include "utils/utf8.h"

namespace elvano::elvanoconfig {
namespace {

constexpr const char* kParseError = "JSON_PARSE_ERROR";
// A text whose record would not fit in what decoding may hold: the file is too
// large to read, whatever its syntax.
constexpr const char* kTooLarge = "READ_FILE_ERROR";

// ---------------------------------------------------------------------------
// Key folding (json/key_fold.h).

// The longest field key, "sendperiodicreport"; a longer key matches nothing.
constexpr std::size_t kLongestKey = 18;

// ---------------------------------------------------------------------------
// Memory estimate.

// Bytes the allocator takes for a block of `size`: a header, 16-byte steps.
constexpr std::size_t allocated(std::size_t size) { return (size + 8 + 15) / 16 * 16; }

// The heap block behind a text, none when it is held in the text itself.
std::size_t heapBytes(const std::string& text) {
  static const std::size_t kInline = std::string().capacity();
  return text.capacity() > kInline ? allocated(text.capacity() + 1) : 0;
}

// The heap block a text of `size` bytes needs at least.
std::size_t heapBytesFor(std::size_t size) {
  static const std::size_t kInline = std::string().capacity();
  return size > kInline ? allocated(size + 1) : 0;
}

// One job in the deque: the job and its share of a node and of the map.
constexpr std::size_t kJobBytes = sizeof(BackupJob) + 16;
// The exclusion list the checks give a job that has none: one entry, "**.".
constexpr std::size_t kDefaultListBytes = allocated(sizeof(std::string));
// One open container: the reader's stack keeps two 32-bit words per level and
// grows by half of itself, the old block held while the new one is filled.
constexpr std::size_t kLevelBytes = 20;

// ---------------------------------------------------------------------------
// The SAX handler.

// A decoded string as it is stored: each byte outside valid UTF-8 as U+FFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The size of `raw` once stored.
std::size_t storedSize(std::string_view raw) {
  std::size_t size = 0;
  for (std::size_t pos = 0; pos < raw.size();) {
    if (static_cast<unsigned char>(raw[pos]) < 0x80) {
      ++size;
      ++pos;
      continue;
    }
    const utils::DecodedChar c = utils::DecodeAt(raw, pos);
    size += c.code_point == utils::kInvalidByte ? kReplacement.size() : c.length;
    pos += c.length;
  }
  return size;
}

// `raw` as stored, made in one block of its final size `size`.
std::string storedText(std::string_view raw, std::size_t size) {
  if (size == raw.size()) return std::string(raw);  // valid UTF-8 throughout
  std::string out;
  out.reserve(size);
  for (std::size_t pos = 0; pos < raw.size();) {
    const utils::DecodedChar c = utils::DecodeAt(raw, pos);
    out += c.code_point == utils::kInvalidByte ? kReplacement : raw.substr(pos, c.length);
    pos += c.length;
  }
  return out;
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
  ConfigHandler(ElvanosafeConfig& config, std::size_t maxHeld)
      : root_(&config), maxHeld_(maxHeld) {}

  bool wrongType() const { return wrongType_; }
  bool overBound() const { return overBound_; }
  DecodedMemory memory() const { return {peak_, held_}; }

  bool Null() {
    const Target t = expected();
    switch (t.slot) {
      case Slot::JobList:
        static_cast<std::deque<BackupJob>*>(t.field)->clear();
        break;
      case Slot::TextList:
        static_cast<std::vector<std::string>*>(t.field)->clear();
        break;
      case Slot::JobElement:
        if (!take(kJobBytes + kDefaultListBytes)) return false;
        static_cast<std::deque<BackupJob>*>(t.field)->emplace_back();
        break;
      case Slot::TextElement: {
        auto* list = static_cast<std::vector<std::string>*>(t.field);
        if (!takeListGrowth(*list)) return false;
        list->emplace_back();
        break;
      }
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
    if (t.slot != Slot::Text && t.slot != Slot::TextElement) {
      scalarMismatch(t);
      return true;
    }
    const std::string_view raw(text, length);
    const std::size_t size = storedSize(raw);
    if (t.slot == Slot::Text) {
      auto* field = static_cast<std::string*>(t.field);
      // Replaced: a later occurrence wins. A record decoded over may hold
      // texts that were never counted.
      held_ -= std::min(held_, heapBytes(*field));
      field->clear();
      field->shrink_to_fit();
      if (!take(heapBytesFor(size))) return false;
      *field = storedText(raw, size);
    } else {
      auto* list = static_cast<std::vector<std::string>*>(t.field);
      if (!takeListGrowth(*list) || !take(heapBytesFor(size))) return false;
      list->push_back(storedText(raw, size));
    }
    return true;
  }

  bool StartObject() {
    if (!open()) return false;
    const Target t = expected();
    switch (t.slot) {
      case Slot::Config:
      case Slot::ExecPeriod:
      case Slot::PeriodDate:
        stack_.push_back({t.slot, t.field});
        break;
      case Slot::JobElement: {
        if (!take(kJobBytes)) return false;
        auto* jobs = static_cast<std::deque<BackupJob>*>(t.field);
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
    if (!open()) return false;
    const Target t = expected();
    if (t.slot == Slot::JobList) {
      static_cast<std::deque<BackupJob>*>(t.field)->clear();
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
  // Notes that the text would need more than the bound; false, which stops
  // the reader.
  bool refuse() {
    overBound_ = true;
    return false;
  }

  // Whether `bytes` more can be held at once, noted as the peak if so.
  bool fits(std::size_t bytes) {
    if (bytes > maxHeld_ - held_) return refuse();
    peak_ = std::max(peak_, held_ + bytes);
    return true;
  }

  // Counts `bytes` more as held; false (which stops the reader) when that
  // passes the bound.
  bool take(std::size_t bytes) {
    if (!fits(bytes)) return false;
    held_ += bytes;
    return true;
  }

  // One more container open: the reader's stack takes a level the first time
  // the nesting reaches this depth, and keeps it.
  bool open() {
    if (++depth_ <= deepest_) return true;
    deepest_ = depth_;
    return take(kLevelBytes);
  }

  // Room for one more entry in `list`: when it is full, it moves to a block
  // twice as large while the old one is still held.
  bool takeListGrowth(const std::vector<std::string>& list) {
    if (list.size() < list.capacity()) return true;
    const std::size_t grown = std::max<std::size_t>(1, 2 * list.capacity());
    if (grown > (maxHeld_ - held_) / sizeof(std::string)) return refuse();
    const std::size_t newBlock = allocated(grown * sizeof(std::string));
    if (!fits(newBlock)) return false;  // the old block is counted already
    held_ +=
        newBlock - (list.capacity() == 0 ? 0 : allocated(list.capacity() * sizeof(std::string)));
    return true;
  }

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
    --depth_;
    Frame& top = stack_.back();
    if (top.kind == Slot::Job && static_cast<BackupJob*>(top.field)->ExcludeRegexp.empty()) {
      // The checks will give it an entry: counted now, so the form is bounded
      // by what is left after it.
      if (!take(kDefaultListBytes)) return false;
    }
    if (top.kind == Slot::Skip && --top.depth > 0) return true;
    stack_.pop_back();
    return true;
  }

  Target lookup(const Frame& frame, std::string_view key) {
    if (!json::FoldKey(key, folded_, kLongestKey)) return {Slot::Ignore, nullptr};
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
  bool overBound_ = false;  // decoding stopped at the bound
  std::size_t maxHeld_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  std::size_t depth_ = 0;    // containers open
  std::size_t deepest_ = 0;  // the most ever open at once
};

}  // namespace

Status DecodeConfig(std::string_view text, ElvanosafeConfig& config) {
  DecodedMemory memory;
  return DecodeConfigInPlace(std::string(text), config, std::numeric_limits<std::size_t>::max(),
                             memory);
}

Status DecodeConfigInPlace(std::string text, ElvanosafeConfig& config, std::size_t maxHeld,
                           DecodedMemory& memory) {
  memory = {};
  // A NUL byte is never valid JSON text; refusing it here also keeps the
  // reader, which takes NUL for the end of input, from stopping early.
  if (text.find('\0') != std::string::npos) return Fail(kParseError);
  json::RewriteForReader(text);

  ElvanosafeConfig decoded = config;
  ConfigHandler handler(decoded, maxHeld);
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(text.data());
  // Iterative: nesting depth costs heap, never call stack. In place: a string
  // is unescaped where it lies, so the reader's stack never holds a copy.
  const rapidjson::ParseResult parsed =
      reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag>(stream, handler);
  memory = handler.memory();
  if (parsed.IsError()) return Fail(handler.overBound() ? kTooLarge : kParseError);
  // Valid text: what was decoded stands even when a value had the wrong type.
  config = std::move(decoded);
  if (handler.wrongType()) return Fail(kParseError);
  return {};
}

}  // namespace elvano::elvanoconfig

#include "rpc/asvcrpcsvr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/advlogger.h"
#include "foundation/advutils.h"
#include "foundation/urformat.h"
#include "platform/sysutils.h"

namespace zemlo {

namespace {

using TJSON = nlohmann::json;

constexpr char32_t ReplacementCharacter = 0xFFFD;

void AppendUTF8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character at `pos` of UTF-8 text, moving `pos` past it; a byte that does not start a
// valid sequence is one replacement character.
char32_t NextCharacter(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The sequence's length, the lead byte's payload and the least character it may encode
  // (anything less is an overlong form).
  std::size_t length = 4;
  char32_t c = lead & 0x07;
  char32_t least = 0x10000;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead < 0xF0 || lead > 0xF4) {
    ++pos;
    return ReplacementCharacter;
  }
  if (text.size() - pos < length) {
    ++pos;
    return ReplacementCharacter;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return ReplacementCharacter;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return ReplacementCharacter;
  }
  pos += length;
  return c;
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16LE bytes as UTF-8; a lone surrogate or an odd last byte is a replacement character.
std::string UTF16LEToUTF8(std::string_view bytes) {
  const auto unitAt = [&bytes](std::size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = unitAt(i);
    if (IsHighSurrogate(unit) && i + 3 < bytes.size() && IsLowSurrogate(unitAt(i + 2))) {
      AppendUTF8(text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00));
      i += 2;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUTF8(text, ReplacementCharacter);
    } else {
      AppendUTF8(text, unit);
    }
  }
  if (i < bytes.size()) AppendUTF8(text, ReplacementCharacter);
  return text;
}

// True when every byte belongs to a well-formed UTF-8 sequence (ASCII text included).
bool IsUTF8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // A character outside ASCII takes two bytes or more; one byte only when it is not UTF-8.
    if (NextCharacter(text, pos) >= 0x80 && pos - start == 1) return false;
  }
  return true;
}

// Every byte one character U+0000 to U+00FF.
std::string Latin1ToUTF8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) AppendUTF8(text, static_cast<unsigned char>(byte));
  return text;
}

// The body as UTF-8 text; `decoded` holds it when it had to be converted. A body that is
// well-formed UTF-8 is taken as UTF-8, as JSON clients send it; any other body is read one
// character per byte, as 8-bit callers send it.
std::string_view BodyText(std::string_view body, std::string& decoded) {
  if (body.starts_with("\xFF\xFE")) {
    decoded = UTF16LEToUTF8(body.substr(2));
    return decoded;
  }
  if (IsUTF8(body)) return body;
  decoded = Latin1ToUTF8(body);
  return decoded;
}

// Builds the value of a JSON text (the library's DOM builder) and stops the parse when the
// nesting passes MaxJSONDepth. The member names are the library's SAX interface.
class TDepthLimitedBuilder {
 public:
  explicit TDepthLimitedBuilder(TJSON& result) : FBuilder(result, false) {}

  bool null() { return FBuilder.null(); }
  bool boolean(bool value) { return FBuilder.boolean(value); }
  bool number_integer(TJSON::number_integer_t value) { return FBuilder.number_integer(value); }
  bool number_unsigned(TJSON::number_unsigned_t value) { return FBuilder.number_unsigned(value); }
  bool number_float(TJSON::number_float_t value, const TJSON::string_t& text) {
    return FBuilder.number_float(value, text);
  }
  bool string(TJSON::string_t& value) { return FBuilder.string(value); }
  bool binary(TJSON::binary_t& value) { return FBuilder.binary(value); }
  bool start_object(std::size_t count) { return Enter() && FBuilder.start_object(count); }
  bool key(TJSON::string_t& name) { return FBuilder.key(name); }
  bool end_object() {
    --FDepth;
    return FBuilder.end_object();
  }
  bool start_array(std::size_t count) { return Enter() && FBuilder.start_array(count); }
  bool end_array() {
    --FDepth;
    return FBuilder.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool Enter() { return ++FDepth <= TZAdvRPCServer::MaxJSONDepth; }

  nlohmann::detail::json_sax_dom_parser<TJSON> FBuilder;
  int FDepth = 0;
};

// The first JSON value of the text in strict syntax, ignoring what follows it; nothing when the
// text does not start with one.
std::optional<TJSON> ParseFirstValue(std::string_view text) {
  TJSON value;
  TDepthLimitedBuilder builder(value);
  if (!TJSON::sax_parse(text.begin(), text.end(), &builder, TJSON::input_format_t::json, false))
    return std::nullopt;
  return value;
}

// Compact JSON text without escaping; text that is not UTF-8 gets replacement characters.
std::string CompactText(const TJSON& value) {
  return value.dump(-1, ' ', false, TJSON::error_handler_t::replace);
}

// The text of a value as the log and the method lookup use it: a string's own characters,
// nothing for null, compact JSON text for everything else.
std::string ValueText(const TJSON& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_null()) return {};
  return CompactText(value);
}

// A value's text as a record carries it: the caller's strings cannot start a line of their own.
std::string LoggedValueText(const TJSON& value) {
  return EscapeControlCharacters(ValueText(value));
}

[[noreturn]] void RaiseIdOutOfRange(const TJSON& id) {
  throw EConvertError("Request id " + CompactText(id) + " is outside the 64-bit integer range");
}

// Rounds to the nearest integer, halves to the even neighbour.
std::int64_t RoundHalfEven(double value, const TJSON& id) {
  double rounded = std::floor(value);
  const double fraction = value - rounded;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (!(rounded >= -limit && rounded < limit)) RaiseIdOutOfRange(id);
  return static_cast<std::int64_t>(rounded);
}

// A decimal integer with an optional sign, else 0.
std::int64_t DecimalStringToInt64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::int64_t RequestIdToInt64(const TJSON& id) {
  switch (id.type()) {
    case TJSON::value_t::number_integer:
      return id.get<std::int64_t>();
    case TJSON::value_t::number_unsigned: {
      const auto value = id.get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        RaiseIdOutOfRange(id);
      return static_cast<std::int64_t>(value);
    }
    case TJSON::value_t::number_float:
      return RoundHalfEven(id.get<double>(), id);
    case TJSON::value_t::boolean:
      return id.get<bool>() ? 1 : 0;
    case TJSON::value_t::string:
      return DecimalStringToInt64(id.get_ref<const std::string&>());
    default:
      return 0;
  }
}

// Where the reply serialiser writes: counts the characters, keeps them when given a text, and
// stops the serialiser (TReplyTooLarge) once they pass the cap, so a reply that would be too
// large never takes more than the cap.
class TBoundedReplyWriter : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  struct TReplyTooLarge {};

  TBoundedReplyWriter(std::size_t cap, std::string* text) : FCap(cap), FText(text) {}

  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* characters, std::size_t count) override {
    if (count > FCap - FSize) throw TReplyTooLarge();
    FSize += count;
    if (FText != nullptr) FText->append(characters, count);
  }

  std::size_t Size() const noexcept { return FSize; }

 private:
  const std::size_t FCap;
  std::string* const FText;
  std::size_t FSize = 0;
};

// Writes the reply as the wire carries it (indented, every character outside ASCII escaped)
// into the writer.
void SerialiseReply(const TJSON& reply, std::shared_ptr<TBoundedReplyWriter> writer) {
  nlohmann::detail::serializer<TJSON> serialiser(std::move(writer), ' ',
                                                 TJSON::error_handler_t::replace);
  serialiser.dump(reply, true, true, 2);
}

// The size of the reply's text; nothing when it passes `cap`. Keeps no text.
std::optional<std::size_t> ReplySize(const TJSON& reply, std::size_t cap) {
  const auto counter = std::make_shared<TBoundedReplyWriter>(cap, nullptr);
  try {
    SerialiseReply(reply, counter);
  } catch (const TBoundedReplyWriter::TReplyTooLarge&) {
    return std::nullopt;
  }
  return counter->Size();
}

// The reply's text, whose size is known.
std::string WriteReply(const TJSON& reply, std::size_t size) {
  std::string text;
  text.reserve(size);
  SerialiseReply(reply, std::make_shared<TBoundedReplyWriter>(size, &text));
  return text;
}

// One of the turns of the large calls, held for its scope.
class TLargeCallTurn {
 public:
  explicit TLargeCallTurn(std::counting_semaphore<TZAdvRPCServer::MaxLargeCalls>& turns)
      : FTurns(turns) {
    FTurns.acquire();
  }
  ~TLargeCallTurn() { FTurns.release(); }
  TLargeCallTurn(const TLargeCallTurn&) = delete;
  TLargeCallTurn& operator=(const TLargeCallTurn&) = delete;

 private:
  std::counting_semaphore<TZAdvRPCServer::MaxLargeCalls>& FTurns;
};

// The newest part of the text, at most `limit` bytes, from the start of a line (or of a
// character, when no line starts within it), so that no record or character is cut.
std::string_view NewestPart(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::string_view part = text.substr(text.size() - limit);
  const std::size_t lineEnd = part.find('\n');
  if (lineEnd != std::string_view::npos && lineEnd + 1 < part.size())
    return part.substr(lineEnd + 1);
  while (!part.empty() && (static_cast<unsigned char>(part.front()) & 0xC0) == 0x80)
    part.remove_prefix(1);
  return part;
}

// The templates "{result: null, id: null, error: null }" and
// "{traceback: null, kind: "error", cls: null, dict: { message: "" } }".
TJSON ReplyTemplate() { return TJSON{{"result", nullptr}, {"id", nullptr}, {"error", nullptr}}; }
TJSON ErrorTemplate() {
  return TJSON{{"traceback", nullptr},
               {"kind", "error"},
               {"cls", nullptr},
               {"dict", TJSON{{"message", ""}}}};
}

// The log text for an HTML page: markup characters as entities, and every character outside
// ASCII as a numeric reference, so the page reads right under its ISO-8859-1 content type.
std::string HTMLEscape(std::string_view text) {
  std::string html;
  html.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = NextCharacter(text, pos);
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      default:
        if (c < 0x80) {
          html += static_cast<char>(c);
        } else {
          html += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ';';
        }
    }
  }
  return html;
}

}  // namespace

TZAdvRPCServer::TZAdvRPCServer(TComponent* owner)
    : TZCustomHTTPServer(owner), FMethods(std::make_unique<TAdvDispatcher>(this)) {}

TZAdvRPCServer::~TZAdvRPCServer() {
  // The hooks use the methods: no request may run once they are freed.
  SetActive(false);
}

void TZAdvRPCServer::SetMethods(const TAdvDispatcher* source) { FMethods->Assign(source); }

void TZAdvRPCServer::DoCommandGet(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                                  TZHTTPResponseInfo& AResponseInfo) {
  Logger->Info(this, "Received request from %s: %s (%s) %s",
               {ARequestInfo.RemoteIP, EscapeControlCharacters(ARequestInfo.Command),
                EscapeControlCharacters(ARequestInfo.RawHTTPCommand),
                EscapeControlCharacters(ARequestInfo.Document)});
  if (ARequestInfo.Command == "POST" && ARequestInfo.Document == "/rpc/") {
    HandleRPCRequest(AContext, ARequestInfo, AResponseInfo);
  } else if (ARequestInfo.Document == "/logs/") {
    AResponseInfo.ContentText = LogsPage(AContext);
  } else if (ARequestInfo.Document != "/") {
    AResponseInfo.ResponseNo = 404;
  } else {
    AResponseInfo.ContentText = WelcomePage();
  }
}

void TZAdvRPCServer::DoCommandOther(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                                    TZHTTPResponseInfo& AResponseInfo) {
  HandleRPCRequest(AContext, ARequestInfo, AResponseInfo);
}

void TZAdvRPCServer::DoRequestRefused(const TZHTTPContext& AContext,
                                      const std::string& AReason) noexcept {
  try {
    Logger->Error(this, "Refused request from %s: %s",
                  {AContext.RemoteIP(), EscapeControlCharacters(AReason)});
  } catch (const std::exception& error) {
    HandleLoggingError(error);
  }
}

void TZAdvRPCServer::DoRequestDropped(const TZHTTPContext& AContext,
                                      std::chrono::milliseconds ATimeout) noexcept {
  try {
    Logger->Error(this, "Dropped connection from %s: the request did not arrive within %d ms",
                  {AContext.RemoteIP(), static_cast<std::int64_t>(ATimeout.count())});
  } catch (const std::exception& error) {
    HandleLoggingError(error);
  }
}

void TZAdvRPCServer::DoConnectionError(const std::exception& AError) noexcept {
  Logger->SafeLog(
      LOG_ERROR, this,
      "Connection handling failed: " + platform::ExceptionClassName(AError) + ": " + AError.what());
}

void TZAdvRPCServer::HandleRPCRequest(TZHTTPContext& AContext,
                                      const TZHTTPRequestInfo& ARequestInfo,
                                      TZHTTPResponseInfo& AResponseInfo) {
  std::optional<TLargeCallTurn> turn;
  if (ARequestInfo.Body.size() > LargeBodySize) turn.emplace(FLargeCalls);
  TJSON reply = ReplyTemplate();
  try {
    const TJSON request = ReadRequest(AContext, ARequestInfo.Body);
    reply["id"] = RequestIdToInt64(request.at("id"));
    reply["result"] = CallRequestedMethod(AContext, request);
  } catch (const std::exception& error) {
    ReportFailure(AContext, ARequestInfo, &error, reply);
  } catch (...) {
    ReportFailure(AContext, ARequestInfo, nullptr, reply);
  }
  AResponseInfo.ContentType = "application/json";
  AResponseInfo.ContentText = ReplyText(AContext, ARequestInfo, reply);
}

std::string TZAdvRPCServer::ReplyText(TZHTTPContext& context, const TZHTTPRequestInfo& request,
                                      TJSON& reply) const {
  try {
    const std::optional<std::size_t> size = ReplySize(reply, MaxReplySize);
    if (!size) {
      throw ERPCReplyTooLarge::CreateFmt(&context, "Reply too large: more than %d bytes",
                                         {static_cast<std::int64_t>(MaxReplySize)});
    }
    if (!context.ReserveResponseMemory(*size)) {
      throw ERPCServerBusy::CreateFmt(&context, "Server busy: no room for a reply of %d bytes",
                                      {static_cast<std::int64_t>(*size)});
    }
    return WriteReply(reply, *size);
  } catch (const ERPCServerError& error) {
    // The error reply is a few hundred bytes: it needs no room of its own.
    reply["result"] = nullptr;
    ReportFailure(context, request, &error, reply);
    return reply.dump(2, ' ', true, TJSON::error_handler_t::replace);
  }
}

TJSON TZAdvRPCServer::ReadRequest(const TZHTTPContext& context, const std::string& body) const {
  if (body.empty()) throw ERPCRequestError(&context, "Empty request body");
  std::optional<TJSON> request;
  try {
    std::string decoded;
    request = ParseFirstValue(BodyText(body, decoded));
  } catch (const std::exception& error) {
    throw ERPCRequestError::CreateFmt(
        this, "Failed to parse request: %s: %s",
        {platform::ExceptionClassName(error), EscapeControlCharacters(error.what())});
  }
  if (!request || !request->is_object() || !request->contains("id") ||
      !request->contains("method") || !request->contains("params")) {
    throw ERPCRequestError(&context, "Invalid request format.");
  }
  return std::move(*request);
}

TJSON TZAdvRPCServer::CallRequestedMethod(TZHTTPContext& context, const TJSON& request) const {
  const std::string method = ValueText(request.at("method"));
  const std::string loggedMethod = EscapeControlCharacters(method);
  const TJSON& params = request.at("params");
  const TAdvDispatchedMethod* found = FMethods->FindMethod(method);
  if (found != nullptr && found->MaxReplySize() > 0 &&
      !context.ReserveResponseMemory(found->MaxReplySize())) {
    throw ERPCServerBusy::CreateFmt(&context, "Server busy: no room for a reply of %s",
                                    {loggedMethod});
  }
  if (FVerboseLogging) {
    Logger->Debug(this, "Handling RPC request to %s with arguments: %s",
                  {loggedMethod, LoggedValueText(params)});
  } else {
    Logger->Debug(this, "Handling RPC request to %s", {loggedMethod});
  }
  TJSON result = FMethods->CallMethod(method, params);
  if (FVerboseLogging)
    Logger->Debug(this, "RPC method %s returned: %s", {loggedMethod, LoggedValueText(result)});
  return result;
}

void TZAdvRPCServer::ReportFailure(const TZHTTPContext& context, const TZHTTPRequestInfo& request,
                                   const std::exception* error, TJSON& reply) const {
  const std::string className = error ? platform::ExceptionClassName(*error) : "Exception";
  const std::string message = error ? error->what() : "Unknown exception";
  Logger->Error(
      &context, "Error while handling request from %s to %s %s: %s: %s",
      {request.RemoteIP, EscapeControlCharacters(request.Command),
       EscapeControlCharacters(request.Document), EscapeControlCharacters(message), className});
  TJSON failure = ErrorTemplate();
  failure["cls"] = className;
  failure["dict"]["message"] = message;
  if (const auto* withLogs = dynamic_cast<const EAdvDispatcherErrorWithLogs*>(error))
    failure["dict"]["logs"] = withLogs->Logs();
  reply["error"] = std::move(failure);
}

std::string TZAdvRPCServer::GetLogText() const {
  std::string text;
  TLoggingLock lock;
  Logger->GetOutput()({SIG_GET_TEXT, TVariant::FromPointer(&text), {}});
  return text;
}

std::string TZAdvRPCServer::PageStart() const {
  return "<html><title>" + ServerSoftware() + "</title><body>";
}

std::string TZAdvRPCServer::LogsPage(TZHTTPContext& context) const {
  // Every character of the text becomes at most 8 of the page (a replacement character's
  // "&#65533;"), and the room is reserved before the page is built, so waiting holds nothing.
  const std::string start = PageStart() + "<h1>Logs of " + FServerName + "</h1><div><pre>";
  constexpr std::string_view end = "</pre></div></body></html>";
  if (!context.ReserveResponseMemory(start.size() + 8 * MaxLogsPageText + end.size()))
    throw ERPCServerBusy(&context, "Server busy: no room for the logs page");
  std::string page;
  {
    std::lock_guard lock(FLogsPageMutex);
    page = start + HTMLEscape(NewestPart(GetLogText(), MaxLogsPageText)) + std::string(end);
  }
  context.ReserveResponseMemory(page.size());
  return page;
}

std::string TZAdvRPCServer::WelcomePage() const {
  return PageStart() + "<h1>Welcome to " + FServerName + "</h1><div></div></body></html>";
}

}  // namespace zemlo

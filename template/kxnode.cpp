#include "template/kxnode.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/format.h"

namespace quillet {

TKXNode::~TKXNode() {
  // Frees the subtree without recursion, so that deeply nested input cannot exhaust the
  // stack: every node is emptied of its children before it is freed.
  std::vector<std::unique_ptr<TKXNode>> pending;
  for (auto& entry : subnodes)
    if (entry.object) pending.push_back(std::move(entry.object));
  subnodes.Clear();
  while (!pending.empty()) {
    std::unique_ptr<TKXNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& entry : node->subnodes)
      if (entry.object) pending.push_back(std::move(entry.object));
    node->subnodes.Clear();
  }
  attributes.Clear();
}

namespace {

enum class TState { text, name, subname, close, attribute, attributesub };

// "-", ".", digits and ASCII letters, looked up in a table of all 256 bytes.
constexpr auto kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<size_t>(c)] = c == '-' || c == '.' || (c >= '0' && c <= '9') ||
                                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return t;
}();

bool IsNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

// Only these three count: a tab inside a tag is an illegal character.
bool IsWhite(char c) { return c == 10 || c == 13 || c == 32; }

// The characters an XML document may hold; a reference to any other is malformed.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Decodes the reference whose body (between "&" and ";") is `body`; false when it is
// not a known entity or a well-formed character reference.
bool DecodeReference(std::string_view body, std::string& out) {
  if (body == "amp") {
    out += '&';
  } else if (body == "lt") {
    out += '<';
  } else if (body == "gt") {
    out += '>';
  } else if (body == "quot") {
    out += '"';
  } else if (body == "apos") {
    out += '\'';
  } else if (body.size() >= 2 && body[0] == '#') {
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t cp = 0;
    for (char d : digits) {
      uint32_t v;
      if (d >= '0' && d <= '9')
        v = static_cast<uint32_t>(d - '0');
      else if (hex && d >= 'a' && d <= 'f')
        v = static_cast<uint32_t>(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F')
        v = static_cast<uint32_t>(d - 'A' + 10);
      else
        return false;
      cp = cp * (hex ? 16 : 10) + v;
      if (cp > 0x10FFFF) return false;
    }
    if (!IsXmlChar(cp)) return false;
    AppendUtf8(out, cp);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void DecodeXMLReferences(std::string& s) {
  size_t amp = s.find('&');
  if (amp == std::string::npos) return;
  // A reference body longer than this is left as written; the bound keeps a text full of
  // stray "&" linear.
  constexpr size_t kMaxBody = 32;
  std::string out(s, 0, amp);
  size_t i = amp;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t limit = std::min(s.size(), i + 2 + kMaxBody);
    size_t semi = s.find(';', i + 1);
    if (semi != std::string::npos && semi < limit &&
        DecodeReference(std::string_view(s).substr(i + 1, semi - i - 1), out)) {
      i = semi + 1;
    } else {
      out += '&';
      ++i;
    }
  }
  s = std::move(out);
}

namespace {

// The line (from 1) of position `pos`; only errors ask, so counting then is cheap enough.
size_t LineAt(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
}

// "Illegal char" and the character: a whole UTF-8 character when one starts at `pos`;
// a control byte with its value; any other byte above ASCII by its value alone.
[[noreturn]] void IllegalChar(std::string_view text, size_t pos) {
  const char c = text[pos];
  const auto b = static_cast<unsigned char>(c);
  std::string message = Format("Illegal char %c", c);
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
  bool whole = len > 1 && pos + len <= text.size();
  for (size_t k = 1; whole && k < len; ++k)
    whole = (static_cast<unsigned char>(text[pos + k]) & 0xC0) == 0x80;
  if (whole)
    message.append(text.substr(pos + 1, len - 1));
  else if (b >= 0x80)  // a piece of a character would only garble the message
    message = Format("Illegal char (byte 0x%x)", static_cast<unsigned>(b));
  else if (b < 0x20 || b == 0x7F)
    message += Format(" (byte 0x%x)", static_cast<unsigned>(b));
  throw Exception(message + Format(" at line %u", LineAt(text, pos)));
}

[[noreturn]] void BadXml(std::string_view text, size_t pos, const std::string& what) {
  throw Exception(Format("Error: bad xml, %s at line %u", what, LineAt(text, pos)));
}

}  // namespace

std::unique_ptr<TKXNode> ParseXMLText(std::string_view text, const TKXParseLimits& limits) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    throw Exception("UTF-16 XML is not supported");
  size_t first = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a UTF-8 byte-order mark
  auto root = std::make_unique<TKXNode>(nullptr);
  TKXNode* cur = root.get();
  TKXNode* textnode = nullptr;
  TKXAttrib* attr = nullptr;
  bool opening = false;
  TState state = TState::text;
  const size_t len = text.size();
  size_t tagStart = 0;  // where the tag being read began
  // Start tags (processing instructions aside) less end tags: below zero an end tag has
  // nothing to close; above zero at the end elements are left open. The positions of
  // the start tags still open name the innermost one.
  int64_t balance = 0;
  std::vector<size_t> openTags;
  uint32_t nodes = 0, attributes = 0;
  auto countNode = [&](size_t pos) {
    if (++nodes > limits.MaxNodes)
      BadXml(text, pos, Format("more than %u elements and runs of text", limits.MaxNodes));
  };

  bool instructionEnded = false;  // the last thing read was a whole processing instruction
  for (size_t i = first; i < len; ++i) {
    char c = text[i];
    instructionEnded = false;
    char n = i + 1 < len ? text[i + 1] : ' ';
    if (state == TState::text && c != '<') {
      if (!textnode) throw Exception("Starts with text");
      // The whole run up to the next tag at once.
      size_t end = text.find('<', i);
      if (end == std::string_view::npos) end = len;
      textnode->data.append(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (IsWhite(c)) {
      state = TState::attribute;
      if (++attributes > limits.MaxAttributes)
        BadXml(text, i, Format("more than %u attributes", limits.MaxAttributes));
      attr = cur->attributes.Add(std::string(), std::make_unique<TKXAttrib>());
    } else if (IsNameChar(c)) {
      // The whole run of name characters at once.
      size_t end = i + 1;
      while (end < len && IsNameChar(text[end])) ++end;
      std::string_view run = text.substr(i, end - i);
      i = end - 1;
      switch (state) {
        case TState::name: cur->nodetype += run; break;
        case TState::subname: cur->nodesubtype += run; break;
        case TState::attribute: attr->name += run; break;
        case TState::attributesub: attr->nametype += run; break;
        default: break;
      }
    } else if (c == '/') {
      state = TState::close;
      opening = false;
    } else if (c == ':') {
      if (state == TState::name) {
        state = TState::subname;
      } else if (state == TState::attribute) {
        state = TState::attributesub;
      } else if (state == TState::subname) {
        BadXml(text, i, "too many sub types " + cur->nodetype + ":" + cur->nodesubtype);
      }
    } else if (c == '<') {
      // The run of text that this tag ends is complete now.
      if (state == TState::text && textnode) DecodeXMLReferences(textnode->data);
      tagStart = i;
      if (n == '/') {
        state = TState::close;
      } else {
        countNode(i);
        auto node = std::make_unique<TKXNode>(cur);
        node->parentopen = opening;
        opening = true;
        cur = cur->subnodes.Add("1", std::move(node));
        state = TState::name;
        if (n != '?') {
          ++balance;
          openTags.push_back(i);
        }
      }
    } else if (c == '>') {
      if (state == TState::close) {
        if (--balance < 0) BadXml(text, i, "end tag with no element open");
        openTags.pop_back();
        cur = cur->parent;
        // An end tag at the root: only processing instructions were open.
        if (!cur) BadXml(text, i, "end tag with no element open");
      }
      state = TState::text;
      countNode(i);
      textnode = cur->subnodes.Add(std::string(), std::make_unique<TKXNode>(cur));
    } else if (c == '=') {
      if (state == TState::attribute || state == TState::attributesub) {
        const size_t equals = i;
        ++i;
        bool quoted = i < len && text[i] == '"';
        if (quoted) ++i;
        size_t start = i;
        // The last character of the text never joins a value.
        while (i + 1 < len && text[i] != '"' && (quoted || text[i] != '<')) ++i;
        if (quoted && (i >= len || text[i] != '"'))
          BadXml(text, equals, "the text ends inside the attribute value begun");
        std::string value(text.substr(start, i > start ? i - start : 0));
        DecodeXMLReferences(value);
        attr->data += value;
        // The loop's step moves past the closing quote (or the "<" that ended the value).
      }
    } else if (c == '?') {
      // A processing instruction is skipped up to and including its ">", and the white
      // space right after it.
      while (i + 1 < len && text[i] != '>') ++i;
      if (text[i] != '>') BadXml(text, tagStart, "the text ends inside the tag begun");
      if (i + 1 < len && IsWhite(text[i + 1])) ++i;
      instructionEnded = true;
    } else {
      IllegalChar(text, i);
    }
  }
  if (state != TState::text && !instructionEnded)
    BadXml(text, tagStart, "the text ends inside the tag begun");
  if (balance > 0) {
    const size_t innermost = openTags.back();
    size_t nameEnd = innermost + 1;
    while (nameEnd < len && (IsNameChar(text[nameEnd]) || text[nameEnd] == ':')) ++nameEnd;
    BadXml(text, innermost,
           Format("the text ends with %d elements open, the innermost %s begun", balance,
                  text.substr(innermost + 1, nameEnd - innermost - 1)));
  }
  if (textnode) DecodeXMLReferences(textnode->data);
  return root;
}

}  // namespace quillet

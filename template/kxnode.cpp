#include "template/kxnode.h"

#include <algorithm>
#include <vector>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/format.h"

namespace quillet {

TKXNode::~TKXNode() {
  // Frees the subtree without recursion, so that deeply nested input cannot exhaust the
  // stack: every node is emptied of its children before it is freed.
  std::vector<std::unique_ptr<TKXNode>> pending;
  for (auto& entry : subnodes) pending.push_back(std::move(entry.object));
  subnodes.Clear();
  while (!pending.empty()) {
    std::unique_ptr<TKXNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& entry : node->subnodes) pending.push_back(std::move(entry.object));
    node->subnodes.Clear();
  }
  attributes.Clear();
}

namespace {

enum class TState { text, name, subname, close, attribute, attributesub };

bool IsNameChar(char c) {
  return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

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

std::unique_ptr<TKXNode> ParseXMLText(std::string_view text) {
  auto root = std::make_unique<TKXNode>(nullptr);
  TKXNode* cur = root.get();
  TKXNode* textnode = nullptr;
  TKXAttrib* attr = nullptr;
  bool opening = false;
  TState state = TState::text;
  const size_t len = text.size();

  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    char n = i + 1 < len ? text[i + 1] : ' ';
    if (state == TState::text && c != '<') {
      if (!textnode) throw Exception("Starts with text");
      textnode->data += c;
      continue;
    }
    if (IsWhite(c)) {
      state = TState::attribute;
      attr = cur->attributes.Add(std::string(), std::make_unique<TKXAttrib>());
    } else if (IsNameChar(c)) {
      switch (state) {
        case TState::name: cur->nodetype += c; break;
        case TState::subname: cur->nodesubtype += c; break;
        case TState::attribute: attr->name += c; break;
        case TState::attributesub: attr->nametype += c; break;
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
        throw Exception("Error: bad xml, too many sub types " + cur->nodetype + ":" +
                        cur->nodesubtype);
      }
    } else if (c == '<') {
      // The run of text that this tag ends is complete now.
      if (state == TState::text && textnode) DecodeXMLReferences(textnode->data);
      if (n == '/') {
        state = TState::close;
      } else {
        auto node = std::make_unique<TKXNode>(cur);
        node->parentopen = opening;
        opening = true;
        cur = cur->subnodes.Add("1", std::move(node));
        state = TState::name;
      }
    } else if (c == '>') {
      if (state == TState::close) {
        cur = cur->parent;
        if (!cur) return root;
      }
      state = TState::text;
      textnode = cur->subnodes.Add(std::string(), std::make_unique<TKXNode>(cur));
    } else if (c == '=') {
      if (state == TState::attribute || state == TState::attributesub) {
        ++i;
        bool quoted = i < len && text[i] == '"';
        if (quoted) ++i;
        size_t start = i;
        // The last character of the text never joins a value.
        while (i + 1 < len && text[i] != '"' && (quoted || text[i] != '<')) ++i;
        std::string value(text.substr(start, i > start ? i - start : 0));
        DecodeXMLReferences(value);
        attr->data += value;
        // The loop's step moves past the closing quote (or the "<" that ended the value).
      }
    } else if (c == '?') {
      // A processing instruction is skipped up to and including its ">", and the white
      // space right after it.
      while (i + 1 < len && text[i] != '>') ++i;
      if (i < len && text[i] == '>' && i + 1 < len && IsWhite(text[i + 1])) ++i;
    } else {
      throw Exception(Format("Illegal char %c", c));
    }
  }
  if (state == TState::text && textnode) DecodeXMLReferences(textnode->data);
  return root;
}

}  // namespace quillet

#include "core/NativeName.h"

#include "core/Utf8.h"

namespace zel {

namespace nativename {

namespace {

constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kFirstBeyondBmp = 0x10000;

bool InBlock(char32_t cp) { return cp >= kEscapeBlock && cp <= kLastEscape; }

bool IsSurrogate(char32_t unit) { return unit >= kFirstSurrogate && unit <= kLastSurrogate; }

// A high surrogate at `i` followed by a low one.
bool PairAt(std::u16string_view text, std::size_t i) {
  return i + 1 < text.size() && text[i] >= kFirstSurrogate && text[i] < kFirstLowSurrogate &&
         text[i + 1] >= kFirstLowSurrogate && text[i + 1] <= kLastSurrogate;
}

void AppendEscape(std::u16string& out, unsigned char byte) { out.push_back(char16_t(kEscapeBlock + byte)); }

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < kFirstBeyondBmp) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= kFirstBeyondBmp;
    out.push_back(static_cast<char16_t>(kFirstSurrogate + (cp >> 10)));
    out.push_back(static_cast<char16_t>(kFirstLowSurrogate + (cp & 0x3FF)));
  }
}

// UTF-8 of a code point; a lone surrogate gets the three bytes the pattern gives it, which no
// decoder accepts, so they come back as escapes and never as another character.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < kFirstBeyondBmp) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendEscapedUtf8(std::u16string& out, char32_t cp) {
  std::string bytes;
  AppendUtf8(bytes, cp);
  for (const char b : bytes) AppendEscape(out, static_cast<unsigned char>(b));
}

void EscapeTrailingDotOrSpace(std::u16string& out, const Escapes& extra) {
  if (extra.trailingDotOrSpace() && !out.empty() && (out.back() == u'.' || out.back() == u' '))
    out.back() = char16_t(kEscapeBlock + out.back());
}

}  // namespace

std::u16string TextOfName(std::string_view bytes, const Escapes& extra) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    if (first < 0x80 && !extra.Has(first)) {
      out.push_back(first);
      ++at;
      continue;
    }
    const std::size_t start = at;
    const char32_t cp = utf8::DecodeAt(bytes, at);
    if (cp == utf8::kInvalid || InBlock(cp) || extra.Has(cp)) {
      for (std::size_t k = start; k < at; ++k) AppendEscape(out, static_cast<unsigned char>(bytes[k]));
    } else {
      AppendUtf16(out, cp);
    }
  }
  EscapeTrailingDotOrSpace(out, extra);
  return out;
}

std::u16string EscapeFurther(std::u16string_view text, const Escapes& extra) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (PairAt(text, i)) {
      out.push_back(unit);
      out.push_back(text[++i]);
    } else if (IsSurrogate(unit) || (!InBlock(unit) && extra.Has(unit))) {
      AppendEscapedUtf8(out, unit);
    } else {
      out.push_back(unit);
    }
  }
  EscapeTrailingDotOrSpace(out, extra);
  return out;
}

std::string NameOfText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (InBlock(unit)) {
      out.push_back(static_cast<char>(unit - kEscapeBlock));
    } else if (PairAt(text, i)) {
      const char32_t low = text[++i];
      AppendUtf8(out, kFirstBeyondBmp + ((unit - kFirstSurrogate) << 10) + (low - kFirstLowSurrogate));
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string NameOfUtf8Text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t cp = utf8::DecodeAt(text, at);
    if (cp != utf8::kInvalid && InBlock(cp))
      out.push_back(static_cast<char>(cp - kEscapeBlock));
    else
      out.append(text.substr(start, at - start));
  }
  return out;
}

}  // namespace nativename

}  // namespace zel

// The named-entity table and the HTML and XML escape and unescape functions.
#include "runtime/text/vessa9_entities.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace {

// Turns text into HTML or XML character references and back, walking the input once and appending
// to the output. The entity list becomes a hash map while the library loads, and readNamedRef
// looks names up in it for both VPDecodeHTML and VPEncodeHTMLToXML, while numericRefValue handles
// the "&#" forms for decoding. VPEncodeHTML and VPEncodeXML do not consult the map: they write
// references from fixed strings or from the number. Input and output must be different texts,
// because the loops read one while the other grows.
struct Entity {
  const char16_t* name;
  int32_t codePoint;
};

// HTML 4.01's Latin-1, symbol and special sets, then apos.
// clang-format off
constexpr Entity kEntities[] = {
    // Latin-1
    {u"nbsp", 160}, {u"iexcl", 161}, {u"cent", 162}, {u"pound", 163}, {u"curren", 164}, {u"yen", 165},
    {u"brvbar", 166}, {u"sect", 167}, {u"uml", 168}, {u"copy", 169}, {u"ordf", 170}, {u"laquo", 171}, {u"not", 172},
    {u"shy", 173}, {u"reg", 174}, {u"macr", 175}, {u"deg", 176}, {u"plusmn", 177}, {u"sup2", 178}, {u"sup3", 179},
    {u"acute", 180}, {u"micro", 181}, {u"para", 182}, {u"middot", 183}, {u"cedil", 184}, {u"sup1", 185},
    {u"ordm", 186}, {u"raquo", 187}, {u"frac14", 188}, {u"frac12", 189}, {u"frac34", 190}, {u"iquest", 191},
    {u"Agrave", 192}, {u"Aacute", 193}, {u"Acirc", 194}, {u"Atilde", 195}, {u"Auml", 196}, {u"Aring", 197},
    {u"AElig", 198}, {u"Ccedil", 199}, {u"Egrave", 200}, {u"Eacute", 201}, {u"Ecirc", 202}, {u"Euml", 203},
    {u"Igrave", 204}, {u"Iacute", 205}, {u"Icirc", 206}, {u"Iuml", 207}, {u"ETH", 208}, {u"Ntilde", 209},
    {u"Ograve", 210}, {u"Oacute", 211}, {u"Ocirc", 212}, {u"Otilde", 213}, {u"Ouml", 214}, {u"times", 215},
    {u"Oslash", 216}, {u"Ugrave", 217}, {u"Uacute", 218}, {u"Ucirc", 219}, {u"Uuml", 220}, {u"Yacute", 221},
    {u"THORN", 222}, {u"szlig", 223}, {u"agrave", 224}, {u"aacute", 225}, {u"acirc", 226}, {u"atilde", 227},
    {u"auml", 228}, {u"aring", 229}, {u"aelig", 230}, {u"ccedil", 231}, {u"egrave", 232}, {u"eacute", 233},
    {u"ecirc", 234}, {u"euml", 235}, {u"igrave", 236}, {u"iacute", 237}, {u"icirc", 238}, {u"iuml", 239},
    {u"eth", 240}, {u"ntilde", 241}, {u"ograve", 242}, {u"oacute", 243}, {u"ocirc", 244}, {u"otilde", 245},
    {u"ouml", 246}, {u"divide", 247}, {u"oslash", 248}, {u"ugrave", 249}, {u"uacute", 250}, {u"ucirc", 251},
    {u"uuml", 252}, {u"yacute", 253}, {u"thorn", 254}, {u"yuml", 255},
    // symbols and Greek letters
    {u"fnof", 402}, {u"Alpha", 913}, {u"Beta", 914}, {u"Gamma", 915}, {u"Delta", 916}, {u"Epsilon", 917},
    {u"Zeta", 918}, {u"Eta", 919}, {u"Theta", 920}, {u"Iota", 921}, {u"Kappa", 922}, {u"Lambda", 923}, {u"Mu", 924},
    {u"Nu", 925}, {u"Xi", 926}, {u"Omicron", 927}, {u"Pi", 928}, {u"Rho", 929}, {u"Sigma", 931}, {u"Tau", 932},
    {u"Upsilon", 933}, {u"Phi", 934}, {u"Chi", 935}, {u"Psi", 936}, {u"Omega", 937}, {u"alpha", 945}, {u"beta", 946},
    {u"gamma", 947}, {u"delta", 948}, {u"epsilon", 949}, {u"zeta", 950}, {u"eta", 951}, {u"theta", 952},
    {u"iota", 953}, {u"kappa", 954}, {u"lambda", 955}, {u"mu", 956}, {u"nu", 957}, {u"xi", 958}, {u"omicron", 959},
    {u"pi", 960}, {u"rho", 961}, {u"sigmaf", 962}, {u"sigma", 963}, {u"tau", 964}, {u"upsilon", 965}, {u"phi", 966},
    {u"chi", 967}, {u"psi", 968}, {u"omega", 969}, {u"thetasym", 977}, {u"upsih", 978}, {u"piv", 982},
    {u"bull", 8226}, {u"hellip", 8230}, {u"prime", 8242}, {u"Prime", 8243}, {u"oline", 8254}, {u"frasl", 8260},
    {u"weierp", 8472}, {u"image", 8465}, {u"real", 8476}, {u"trade", 8482}, {u"alefsym", 8501}, {u"larr", 8592},
    {u"uarr", 8593}, {u"rarr", 8594}, {u"darr", 8595}, {u"harr", 8596}, {u"crarr", 8629}, {u"lArr", 8656},
    {u"uArr", 8657}, {u"rArr", 8658}, {u"dArr", 8659}, {u"hArr", 8660}, {u"forall", 8704}, {u"part", 8706},
    {u"exist", 8707}, {u"empty", 8709}, {u"nabla", 8711}, {u"isin", 8712}, {u"notin", 8713}, {u"ni", 8715},
    {u"prod", 8719}, {u"sum", 8721}, {u"minus", 8722}, {u"lowast", 8727}, {u"radic", 8730}, {u"prop", 8733},
    {u"infin", 8734}, {u"ang", 8736}, {u"and", 8743}, {u"or", 8744}, {u"cap", 8745}, {u"cup", 8746}, {u"int", 8747},
    {u"there4", 8756}, {u"sim", 8764}, {u"cong", 8773}, {u"asymp", 8776}, {u"ne", 8800}, {u"equiv", 8801},
    {u"le", 8804}, {u"ge", 8805}, {u"sub", 8834}, {u"sup", 8835}, {u"nsub", 8836}, {u"sube", 8838}, {u"supe", 8839},
    {u"oplus", 8853}, {u"otimes", 8855}, {u"perp", 8869}, {u"sdot", 8901}, {u"lceil", 8968}, {u"rceil", 8969},
    {u"lfloor", 8970}, {u"rfloor", 8971}, {u"lang", 9001}, {u"rang", 9002}, {u"loz", 9674}, {u"spades", 9824},
    {u"clubs", 9827}, {u"hearts", 9829}, {u"diams", 9830},
    // special
    {u"quot", 34}, {u"amp", 38}, {u"lt", 60}, {u"gt", 62}, {u"OElig", 338}, {u"oelig", 339}, {u"Scaron", 352},
    {u"scaron", 353}, {u"Yuml", 376}, {u"circ", 710}, {u"tilde", 732}, {u"ensp", 8194}, {u"emsp", 8195},
    {u"thinsp", 8201}, {u"zwnj", 8204}, {u"zwj", 8205}, {u"lrm", 8206}, {u"rlm", 8207}, {u"ndash", 8211},
    {u"mdash", 8212}, {u"lsquo", 8216}, {u"rsquo", 8217}, {u"sbquo", 8218}, {u"ldquo", 8220}, {u"rdquo", 8221},
    {u"bdquo", 8222}, {u"dagger", 8224}, {u"Dagger", 8225}, {u"permil", 8240}, {u"lsaquo", 8249}, {u"rsaquo", 8250},
    {u"euro", 8364}, {u"apos", 39},
};
// clang-format on

constexpr size_t longestName() {
  size_t longest = 0;
  for (const Entity& e : kEntities) longest = std::max(longest, std::char_traits<char16_t>::length(e.name));
  return longest;
}
// Worked out at compile time so that it can size the name buffer in readNamedRef; with this table
// it is 8, from "thetasym", and a longer entry widens the buffer by itself.
constexpr size_t kLongestName = longestName();

EntityMap buildEntitiesMap() {
  EntityMap map;
  map.reserve(std::size(kEntities));
  // The keys are views of string literals, which live as long as the program, so the map copies no
  // characters. A name listed twice would keep its first code point.
  for (const Entity& e : kEntities) map.emplace(e.name, e.codePoint);
  return map;
}

using Text = unistring_t::string_type;

void appendAscii(Text& out, const char* text) {
  while (*text) out.push_back(static_cast<unsigned char>(*text++));
}

void appendNumericRef(Text& out, int32_t codePoint) {
  // The longest possible result, "&#-2147483648;", takes 14 characters and the terminator, so 16
  // bytes hold any 32-bit value.
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#%d;", static_cast<int>(codePoint));
  appendAscii(out, buf);
}

// The reference of one of the five markup characters, or null. HTML 4 has
// no name for the apostrophe, so HTML gets its number.
const char* markupRef(int c, bool xml) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '\'':
      return xml ? "&apos;" : "&#39;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return nullptr;
  }
}

// Callers pass only a line feed or a carriage return; any other value would come out as "&#xD;".
const char* lineBreakRef(int c) { return c == '\n' ? "&#xA;" : "&#xD;"; }

// The code point of the named reference whose "&" is at in[amp], and where
// the text after its ";" starts; nothing when it does not resolve. A name
// longer than every known one cannot resolve, so the scan for ";" stops
// there and a text full of "&" stays linear.
struct NamedRef {
  int32_t codePoint;
  size_t next;
};
std::optional<NamedRef> readNamedRef(const Text& in, size_t amp) {
  // Not zero-terminated: length alone marks the end of the name, so a name may fill the whole
  // buffer.
  char16_t name[kLongestName];
  size_t length = 0;
  for (size_t i = amp + 1; i < in.size(); ++i) {
    const int c = in[i];
    if (c == ';') {
      // For "&lt;" at index 0 the name is "lt" and i is 3, which gives code point 60 and next 4.
      // An empty name, as in "&;", is not in the table and so does not resolve.
      auto found = gEntitiesMap.find(std::u16string_view(name, length));
      if (found == gEntitiesMap.end()) return std::nullopt;
      return NamedRef{found->second, i + 1};
    }
    // Every known name is ASCII.
    if (length == kLongestName || c <= 0 || c > 0x7F) return std::nullopt;
    name[length++] = static_cast<char16_t>(c);
  }
  // The text ended before a ";", so the "&" begins no reference and the callers copy it as it is.
  return std::nullopt;
}

// Letters past "f" yield 16 to 35 and anything that is no digit or letter yields 99, so comparing
// the result with the base is enough to stop at the first foreign character.
int digitValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
  return 99;
}

bool isCSpace(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number of a numeric reference's body, each character taken as its low
// 8 bits and read as strtol reads its base. A value beyond the 32-bit range
// has no code point and decodes as U+FFFD.
int32_t numericRefValue(const int* body, size_t length, bool hex) {
  const int base = hex ? 16 : 10;
  size_t i = 0;
  // Reads past the end give 0, which is neither a digit, a sign nor an "x", so the prefix test
  // below may look two characters ahead without checking the length.
  auto at = [&](size_t k) { return k < length ? static_cast<unsigned>(body[k]) & 0xFF : 0u; };
  while (i < length && isCSpace(at(i))) ++i;
  bool negative = false;
  if (i < length && (at(i) == '+' || at(i) == '-')) negative = at(i++) == '-';
  // As strtol does in base 16, skips a "0x" of the body's own, so "&#x0x41;" is 65. A hex digit
  // must follow; otherwise only the "0" counts and the value is 0.
  if (hex && at(i) == '0' && (at(i + 1) | 0x20) == 'x' && digitValue(at(i + 2)) < 16) i += 2;
  int64_t value = 0;
  for (; i < length && digitValue(at(i)) < base; ++i) {
    value = value * base + digitValue(at(i));
    // Checked after each digit, so value is at most 2^31 before the next multiplication and the
    // 64-bit sum cannot overflow. The one extra step above INT32_MAX lets "-2147483648" through;
    // the same number without the sign is caught below.
    if (value > int64_t{INT32_MAX} + 1) return 0xFFFD;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return 0xFFFD;
  // A body without digits arrives here with 0, so "&#;" decodes as code point 0.
  return static_cast<int32_t>(value);
}

}  // namespace

// Filled by a dynamic initialiser, so static initialisers in other source files cannot count on
// finding it ready.
const EntityMap gEntitiesMap = buildEntitiesMap();

void VPEncodingInit() { ucnv_setDefaultName("UTF-8"); }

void VPEncodeHTML(const unistring_t& in, unistring_t& out, bool breaks, bool markup) {
  Text& o = out.str();
  o.reserve(o.size() + in.size() * 2);
  for (const int c : in.str()) {
    // With markup set, ref stays null and the five characters fall through to the plain copy at
    // the end.
    const char* ref = markup ? nullptr : markupRef(c, false);
    if (c >= 0 && c <= 8) {
      appendAscii(o, "&#x");
      // One digit is enough, since c is at most 8 here: code point 0 becomes "&#x0;".
      o.push_back('0' + c);
      o.push_back(';');
    } else if ((c == '\n' || c == '\r') && breaks) {
      appendAscii(o, lineBreakRef(c));
    } else if (ref) {
      appendAscii(o, ref);
    } else if (c > 126) {
      // Names are not used for these: 233 becomes "&#233;", not "&eacute;". The delete character,
      // 127, is included.
      appendNumericRef(o, c);
    } else {
      // Besides printable ASCII, this copies tab, the controls from 11 to 31 and negative elements
      // unchanged, as well as line breaks when breaks is off.
      o.push_back(c);
    }
  }
}

void VPEncodeXML(const unistring_t& in, unistring_t& out) {
  Text& o = out.str();
  o.reserve(o.size() + in.size());
  for (const int c : in.str()) {
    const bool allowed = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) continue;
    // Line breaks are written as references because an XML parser turns a raw carriage return into
    // a line feed, and a raw break inside an attribute value into a space. Characters above ASCII
    // stay raw, unlike in VPEncodeHTML.
    const char* ref = c == '\n' || c == '\r' ? lineBreakRef(c) : markupRef(c, true);
    if (ref) {
      appendAscii(o, ref);
    } else {
      o.push_back(c);
    }
  }
}

void VPEncodeHTMLToXML(const unistring_t& in, unistring_t& out) {
  const Text& s = in.str();
  Text& o = out.str();
  o.reserve(o.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    // Numeric references are already valid in XML, so their "&" is copied and the rest follows as
    // plain text. "&eacute;" becomes "&#233;", while an unknown "&foo;" is copied unchanged.
    if (s[i] == '&' && (i + 1 >= s.size() || s[i + 1] != '#')) {
      if (auto ref = readNamedRef(s, i)) {
        appendNumericRef(o, ref->codePoint);
        i = ref->next;
        continue;
      }
    }
    o.push_back(s[i++]);
  }
}

void VPDecodeHTML(const unistring_t& in, unistring_t& out) {
  const Text& s = in.str();
  Text& o = out.str();
  o.reserve(o.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      o.push_back(s[i++]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '#') {
      size_t body = i + 2;
      const bool hex = body < s.size() && (s[body] == 'x' || s[body] == 'X');
      if (hex) ++body;
      // With no semicolon left, find gives npos and the minimum makes the end of the text stand in
      // for it. The result is never below body, so the length cannot wrap. For "&#x41;" body is 3
      // and semicolon 5, two digits that give 65.
      const size_t semicolon = std::min(s.find(';', body), s.size());
      o.push_back(numericRefValue(s.data() + body, semicolon - body, hex));
      i = std::min(semicolon + 1, s.size());
      continue;
    }
    if (auto ref = readNamedRef(s, i)) {
      o.push_back(ref->codePoint);
      // Continues after the reference, so decoded output is not read again: "&amp;lt;" yields
      // "&lt;", not "<".
      i = ref->next;
      continue;
    }
    o.push_back(s[i++]);
  }
}

// Shares the HTML decoder, so HTML names such as "&nbsp;" resolve in XML text too.
void VPDecodeXML(const unistring_t& in, unistring_t& out) { VPDecodeHTML(in, out); }

// The regexp type: an ICU RegexMatcher bound to one input text, with a
// replace pattern and an output buffer that appendreplacement and appendtail
// fill. Positions and lengths count UTF-16 units of the input, as ICU's do.
#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <memory>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

constexpr uint32_t kCaseInsensitive = UREGEX_CASE_INSENSITIVE;

// Owned by the opaque value in the object's data member. The matcher reads
// input in place, so input is declared first (and destroyed last) and every
// change of it is followed by a reset of the matcher.
struct RegExpRecord {
  icu::UnicodeString input;
  icu::UnicodeString replacePattern;
  icu::UnicodeString output;  // only grows
  std::unique_ptr<icu::RegexMatcher> matcher;
};

// A copy of a regexp starts empty: an ICU matcher is never shared, and so
// never reaches another thread.
void* _regexp_opaque_ascopy(void*) { return new RegExpRecord; }

void finalize_regexpdata(void* data) { delete static_cast<RegExpRecord*>(data); }

RegExpRecord* getRegExpData(vessa_thread** slot, protean self) {
  opaque_lt* o = nativeBackedOpaque(slot, self, &finalize_regexpdata);
  if (!o->data) {
    o->data = new RegExpRecord;
    o->copy = &_regexp_opaque_ascopy;
    o->finalizer = &finalize_regexpdata;
  }
  return static_cast<RegExpRecord*>(o->data);
}

RegExpRecord& selfRegExp(vessa_thread** slot) { return *getRegExpData(slot, (*slot)->self); }

// A search given up on because an end was asked of the thread (a page past
// its time limit) fails with that end.
void* icuFailure(vessa_thread** slot, UErrorCode status) {
  if (status == U_REGEX_STOPPED_BY_CALLER)
    if (void* end = t_failAskedEnd(slot)) return end;
  unistring_t message;
  message.appendC(u_errorName(status));
  return raiseFailure(slot, -1, std::move(message));
}

// ICU calls it every few thousand steps of a search: a pattern that
// backtracks without end would otherwise hold the thread past every end
// asked of it, as no loop round of the script's comes.
UBool U_CALLCONV goOnSearching(const void* thread, int32_t) {
  return !t_endAsked(static_cast<vessa_thread*>(const_cast<void*>(thread)));
}

// The record's matcher, watched for an end asked of the thread that
// searches with it now.
icu::RegexMatcher& watched(vessa_thread** slot, RegExpRecord& r) {
  UErrorCode status = U_ZERO_ERROR;
  r.matcher->setMatchCallback(&goOnSearching, *slot, status);
  return *r.matcher;
}

void* noPattern(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"The regexp has no find pattern"); }

// The boolean answer of a test on the matcher, or its failure.
template <class Test>
void* matcherTest(vessa_thread** slot, Test test) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  UErrorCode status = U_ZERO_ERROR;
  const bool found = test(watched(slot, r), status);
  return U_FAILURE(status) ? icuFailure(slot, status) : returnBoolean(slot, found);
}

// \1 becomes $1, ICU's reference to group 1; an escaped backslash and every
// other backslash sequence stay as they are.
void convertBackslashes(icu::UnicodeString& pattern) {
  const int32_t n = pattern.length();
  for (int32_t i = 0; i < n;) {
    if (pattern.charAt(i) != u'\\') {
      ++i;
      continue;
    }
    if (i + 1 == n) break;
    if (pattern.charAt(i + 1) == u'\\') {
      i += 2;
      continue;
    }
    if (u_isdigit(pattern.charAt(i + 1))) pattern.setCharAt(i, u'$');
    ++i;
  }
}

// Replaces the record's matcher by one for the pattern and flags over its
// input; on a failure the old matcher stays.
void* rebuildMatcher(vessa_thread** slot, RegExpRecord& r, const icu::UnicodeString& pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  auto fresh = std::make_unique<icu::RegexMatcher>(pattern, r.input, flags, status);
  if (U_FAILURE(status)) return icuFailure(slot, status);
  r.matcher = std::move(fresh);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Natives

void* regexp_private_oncreate(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &regexp_private_oncreate)) return next;
  RegExpRecord& r = selfRegExp(slot);
  r.replacePattern = icuText(stringArg(slot, 1));
  convertBackslashes(r.replacePattern);
  r.input = icuText(stringArg(slot, 2));
  // A matcher from an earlier oncreate reads the field just replaced.
  if (r.matcher) r.matcher->reset(r.input);
  const uint32_t flags = textArgTruth(nativeArg(slot, 3)) ? kCaseInsensitive : 0;
  if (void* failure = rebuildMatcher(slot, r, icuText(stringArg(slot, 0)), flags)) return failure;
  return nativeReturn(slot, (*slot)->self);
}

void* regexp_input(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return returnVoidResult(slot);
  return returnIcuText(slot, r.input);
}

void* regexp_replacepattern(vessa_thread** slot) { return returnIcuText(slot, selfRegExp(slot).replacePattern); }

void* regexp_output(vessa_thread** slot) { return returnIcuText(slot, selfRegExp(slot).output); }

void* regexp_findpattern(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  return returnIcuText(slot, r.matcher->pattern().pattern());
}

void* regexp_ignorecase(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  return returnBoolean(slot, (r.matcher->pattern().flags() & kCaseInsensitive) != 0);
}

void* regexp_setinput(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  r.input = icuText(stringArg(slot, 0));
  r.matcher->reset(r.input);
  return returnVoidResult(slot);
}

void* regexp_setreplacepattern(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  r.replacePattern = icuText(stringArg(slot, 0));
  convertBackslashes(r.replacePattern);
  return returnVoidResult(slot);
}

void* regexp_setfindpattern(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  if (void* failure = rebuildMatcher(slot, r, icuText(stringArg(slot, 0)), r.matcher->pattern().flags()))
    return failure;
  return returnVoidResult(slot);
}

void* regexp_setignorecase(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  const uint32_t flags = textArgTruth(nativeArg(slot, 0)) ? kCaseInsensitive : 0;
  // The pattern text is copied out first: the rebuild replaces its owner.
  const icu::UnicodeString pattern = r.matcher->pattern().pattern();
  if (void* failure = rebuildMatcher(slot, r, pattern, flags)) return failure;
  return returnVoidResult(slot);
}

void* regexp_appendreplacement(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  UErrorCode status = U_ZERO_ERROR;
  r.matcher->appendReplacement(r.output, icuText(stringArg(slot, 0)), status);
  if (U_FAILURE(status)) return icuFailure(slot, status);
  return returnVoidResult(slot);
}

void* regexp_appendtail(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  r.matcher->appendTail(r.output);
  return returnVoidResult(slot);
}

void* regexp_matches(vessa_thread** slot) {
  return matcherTest(slot, [](icu::RegexMatcher& m, UErrorCode& status) { return m.matches(status); });
}

void* regexp_matches2(vessa_thread** slot) {
  const int64_t start = int64_t{osIntArg(slot, 0)} - 1;
  return matcherTest(slot, [start](icu::RegexMatcher& m, UErrorCode& status) { return m.matches(start, status); });
}

void* regexp_matchesstart(vessa_thread** slot) {
  return matcherTest(slot, [](icu::RegexMatcher& m, UErrorCode& status) { return m.lookingAt(status); });
}

void* regexp_matchesstart2(vessa_thread** slot) {
  const int64_t start = int64_t{osIntArg(slot, 0)} - 1;
  return matcherTest(slot, [start](icu::RegexMatcher& m, UErrorCode& status) { return m.lookingAt(start, status); });
}

// ICU's find without a status drops it, answering a search the engine gave
// up on, its backtracking stack full, as no match; the failure is raised.
void* regexp_find(vessa_thread** slot) {
  return matcherTest(slot, [](icu::RegexMatcher& m, UErrorCode& status) { return m.find(status); });
}

void* regexp_find2(vessa_thread** slot) {
  const int64_t start = int64_t{osIntArg(slot, 0)} - 1;
  return matcherTest(slot, [start](icu::RegexMatcher& m, UErrorCode& status) { return m.find(start, status); });
}

void* regexp_groupcount(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  return nativeReturn(slot, vessa_box_int(r.matcher->groupCount()));
}

// A group that took no part in the match reports -1 for both ends: (0, 0).
void* regexp_matchposition(vessa_thread** slot) {
  const int32_t group = osIntArg(slot, 0);
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  UErrorCode status = U_ZERO_ERROR;
  const int64_t start = r.matcher->start64(group, status);
  const int64_t end = r.matcher->end64(group, status);
  if (U_FAILURE(status)) return icuFailure(slot, status);
  protean word = ascopyBuiltin(slot, pair_tag);
  as_object<pair>(word)->first = vessa_box_int(start + 1);
  as_object<pair>(word)->second = vessa_box_int(end - start);
  return nativeReturn(slot, word);
}

void* regexp_matchstring(vessa_thread** slot) {
  const int32_t group = osIntArg(slot, 0);
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = r.matcher->group(group, status);
  if (U_FAILURE(status)) return icuFailure(slot, status);
  return returnIcuText(slot, text);
}

// The input with its first match, or every match, replaced. ICU's own
// replaceFirst and replaceAll search with the find that drops its status,
// so a search the engine gave up on, its backtracking stack full, ended
// the replacing as if no match were left and answered the rest unchanged;
// here every search reports its failure.
void* replaced(vessa_thread** slot, bool all) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  icu::RegexMatcher& m = watched(slot, r);
  m.reset();
  while (m.find(status)) {
    m.appendReplacement(text, r.replacePattern, status);
    if (U_FAILURE(status) || !all) break;
  }
  if (U_FAILURE(status)) return icuFailure(slot, status);
  m.appendTail(text);
  return returnIcuText(slot, text);
}

void* regexp_replaceall(vessa_thread** slot) { return replaced(slot, true); }

void* regexp_replacefirst(vessa_thread** slot) { return replaced(slot, false); }

// The fields between the matches of the whole input, each match's groups
// between the fields it separates and an empty field after a match that
// ends the input, as ICU's split makes them. ICU's split itself takes a
// bounded number of fields, so a long input would be split again from a
// rest, where a zero-width match, a look-behind or an anchor finds what the
// whole input has not there; and its search drops the engine's failure.
void* regexp_split(vessa_thread** slot) {
  RegExpRecord& r = selfRegExp(slot);
  if (!r.matcher) return noPattern(slot);
  icu::RegexMatcher& m = watched(slot, r);
  std::vector<icu::UnicodeString> fields;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = r.input.length();
  m.reset();
  for (int32_t from = 0; length > 0;) {
    if (!m.find(status)) {
      if (U_SUCCESS(status)) fields.emplace_back(r.input, from);
      break;
    }
    const int32_t start = m.start(status), end = m.end(status);
    fields.emplace_back(r.input, from, start - from);
    for (int32_t g = 1; g <= m.groupCount(); ++g) fields.push_back(m.group(g, status));
    from = end;
    if (from == length) {
      fields.emplace_back();
      break;
    }
  }
  m.reset();
  if (U_FAILURE(status)) return icuFailure(slot, status);
  staticarray* result =
      newStringArray(slot, fields.size(), [&](size_t k, unistring_t& text) { appendIcuText(text, fields[k]); });
  return nativeReturn(slot, object_word(result));
}

}  // namespace

void regexp_init_builtins() {
  tag* re = prim_gettag(u"regexp");
  registerNativeBackedType(re);
  tag* s = string_tag;
  tag* integer = integer_tag;
  tag* boolean = boolean_tag;
  vessa9_register_natives({
      {re, u"oncreate", regexp_private_oncreate, {s, s, s, boolean}},
      {re, u"input", regexp_input, {}},
      {re, u"replacepattern", regexp_replacepattern, {}},
      {re, u"findpattern", regexp_findpattern, {}},
      {re, u"ignorecase", regexp_ignorecase, {}},
      {re, u"input=", regexp_setinput, {s}},
      {re, u"replacepattern=", regexp_setreplacepattern, {s}},
      {re, u"findpattern=", regexp_setfindpattern, {s}},
      {re, u"ignorecase=", regexp_setignorecase, {boolean}},
      {re, u"setinput", regexp_setinput, {s}},
      {re, u"setreplacepattern", regexp_setreplacepattern, {s}},
      {re, u"setfindpattern", regexp_setfindpattern, {s}},
      {re, u"setignorecase", regexp_setignorecase, {boolean}},
      {re, u"output", regexp_output, {}},
      {re, u"appendreplacement", regexp_appendreplacement, {s}},
      {re, u"matches", regexp_matches, {}},
      {re, u"matches", regexp_matches2, {integer}},
      {re, u"private_replaceall", regexp_replaceall, {}},
      {re, u"appendtail", regexp_appendtail, {}},
      {re, u"groupcount", regexp_groupcount, {}},
      {re, u"matchposition", regexp_matchposition, {integer}},
      {re, u"matchesstart", regexp_matchesstart, {}},
      {re, u"matchesstart", regexp_matchesstart2, {integer}},
      {re, u"private_replacefirst", regexp_replacefirst, {}},
      {re, u"private_split", regexp_split, {}},
      {re, u"find", regexp_find, {}},
      {re, u"find", regexp_find2, {integer}},
      {re, u"matchstring", regexp_matchstring, {integer}},
  });
}

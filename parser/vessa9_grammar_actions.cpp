// The reduce actions of literals, operators, invocations, declarations, code
// blocks, signatures, definitions, traits and types.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <locale.h>

#include "parser/vessa9_literal_text.h"
#include "parser/vessa9_parse_state.h"
#include "parser/vessa9_tokens.h"

namespace expr {

namespace {

// The text an operator node records for its token, word forms included.
const char* opText(int code) {
  // The unary and binary forms share their text, "+" for both TK_ADD and TK_POSITIVE, so the text
  // alone does not tell them apart; makeOp also keeps the code for that. A code outside the table
  // gives an empty string, not null.
  switch (code) {
    case TK_COMMACOMMA:
      return ",,";
    case TK_ADD_ASSIGN:
      return "+=";
    case TK_SUB_ASSIGN:
      return "-=";
    case TK_MUL_ASSIGN:
      return "*=";
    case TK_DIV_ASSIGN:
      return "/=";
    case TK_MOD_ASSIGN:
      return "%=";
    case TK_OR:
      return "||";
    case TK_AND:
      return "&&";
    case TK_EQUAL:
      return "==";
    case TK_EQUAL_STRICT:
      return "===";
    case TK_NOT_EQUAL:
      return "!=";
    case TK_NOT_EQUAL_STRICT:
      return "!==";
    case TK_CONTAINS:
      return ">>";
    case TK_NOT_CONTAINS:
      return "!>>";
    case TK_LESS:
      return "<";
    case TK_LESS_EQUAL:
      return "<=";
    case TK_GREATER:
      return ">";
    case TK_GREATER_EQUAL:
      return ">=";
    case TK_ADD:
      return "+";
    case TK_POSITIVE:
      return "+";
    case TK_SUBTRACT:
      return "-";
    case TK_NEGATIVE:
      return "-";
    case TK_MULTIPLY:
      return "*";
    case TK_DIVIDE:
      return "/";
    case TK_MODULUS:
      return "%";
    case TK_ESCAPE_MEMBER:
      return "->\\";
    case TK_ESCAPE_TAG:
      return "\\";
    case TK_NOT:
      return "!";
    case TK_ADD_PRE:
    case TK_ADD_POST:
      return "++";
    case TK_SUB_PRE:
    case TK_SUB_POST:
      return "--";
    default:
      return "";
  }
}

signature_t* newSignature(const Position& at) { return makeNode<signature_t>(at); }

// A DECIMAL token written as nan or infinity, without a sign.
bool isNumberWord(const ExprParserToken* token) {
  // Only the first byte is looked at: "nan" passes, while "1e5" and a signed "-nan" do not. The
  // cast is needed because isalpha is undefined for negative char values.
  return !token->text.empty() && std::isalpha(static_cast<unsigned char>(token->text[0]));
}

}  // namespace

// ---- Literals ----------------------------------------------------------------

expression_t* makeDecimal(const ExprParserToken* token) {
  auto* node = makeNode<decimal_t>(tokenPosition(token));
  std::string_view text = token->text;
  bool negative = false;
  // The sign is taken off by hand because from_chars rejects a leading plus. It is put back after
  // the conversion, so "-1.5" is read as 1.5 and then negated.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // This tests the token's whole text, not the stripped one, so a word with its own sign gets no
  // flag. declEntry relies on the flag to turn a bare word back into a name.
  if (isNumberWord(token)) node->flags |= decimal_t::kWord;
  double value = 0.0;
  // from_chars leaves a value it cannot represent untouched; the C library's
  // conversion, which formatted input uses, makes an overflow an infinity.
  // It reads "." as the point whatever locale a library (a Java VM) set.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    // The locale is created once, on first use, and kept for the life of the process.
    // Initialization of a local static is thread-safe, so parsers on several threads can share it.
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod_l needs a terminated string, which a string_view does not promise, hence the copy.
    // With the sign already removed, "-1e999" becomes infinity here and minus infinity below.
    value = strtod_l(std::string(text).c_str(), nullptr, plain);
  }
  if (negative) value = -value;
  // Every NaN gets the same positive quiet bit pattern. This has to follow the negation, otherwise
  // a signed NaN would keep its sign bit.
  if (std::isnan(value)) {
    uint64_t quiet = 0x7FF8000000000000ull;
    std::memcpy(&value, &quiet, sizeof value);
  }
  node->value = value;
  return node;
}

// Works on a copy of the token's text, so the raw spelling is still there for the message. After a
// bad escape the error is recorded but a node is still returned, holding the raw text, and the
// parse is not stopped here.
expression_t* makeString(ExprExtraPtr* state, const ExprParserToken* token) {
  Position at = tokenPosition(token);
  gcstring text(token->text.data(), token->text.size());
  gcstring errorText;
  Position errorPosition;
  UnescapeStringLiteral(&text, at, errorText, errorPosition);
  if (!errorText.empty()) {
    errorText.append(" in: ");
    errorText.append(token->text.data(), token->text.size());
    state->parser->AddError(kParserNoticeCode, errorText.c_str(), errorPosition);
  }
  auto* node = makeNode<string_t>(at);
  node->value = text;
  return node;
}

// The text is taken byte for byte, with backslashes left in place. Nothing can fail, which is why
// no parse state is needed.
expression_t* makeTickedString(const ExprParserToken* token) {
  auto* node = makeNode<string_t>(tokenPosition(token));
  node->value.assign(token->text.data(), token->text.size());
  return node;
}

// ---- Operators and member access -------------------------------------------------

expression_t* makeOp(const ExprParserToken* at, int code, expression_t* left, expression_t* right) {
  // left is null for a prefix operator, as in the nodes makeSign builds, so code that walks op
  // nodes must allow for that.
  auto* op = makeNode<op_t>(tokenPosition(at));
  op->op = opText(code);
  op->opToken = code;
  op->left = left;
  op->right = right;
  return op;
}

// Folds the sign into a literal by changing the operand node itself and returning it. Whatever
// cannot be folded falls through to a unary op node at the end.
expression_t* makeSign(const ExprParserToken* at, bool negative, expression_t* operand) {
  // A literal keeps one sign: a minus flips the one it has, so -(-5) is +5,
  // and a plus is folded only where it changes nothing. The unary plus of a
  // negative literal stays an operation, whose answer is the absolute value.
  if (auto* integer = dynamic_cast<integer_t*>(operand)) {
    // An integer is still text here, so its sign is just the first character and no digit is
    // converted. A minus turns "5" into "-5", and a second minus turns that into "+5".
    gcstring& text = integer->text;
    bool hasSign = !text.empty() && (text[0] == '-' || text[0] == '+');
    if (!hasSign) {
      text.insert(text.begin(), negative ? '-' : '+');
      return integer;
    }
    if (negative) {
      text[0] = text[0] == '-' ? '+' : '-';
      return integer;
    }
    // A plus on "+5" changes nothing and returns the same node. "-5" does not return here and
    // becomes the operand of a TK_POSITIVE operation.
    if (text[0] == '+') return integer;
  } else if (auto* decimal = dynamic_cast<decimal_t*>(operand)) {
    // Once signed, nan or infinity is a value and can no longer be a declared name. If the flag
    // stayed, declEntry would take the operand for a local of that name.
    decimal->flags &= ~decimal_t::kWord;
    if (negative) {
      decimal->value = -decimal->value;  // flips the sign bit, also of a NaN
      return decimal;
    }
    // signbit is used rather than a comparison with zero because it also sees the sign of -0.0 and
    // of a NaN, for which "less than zero" is false.
    if (!std::signbit(decimal->value)) return decimal;
  }
  return makeOp(at, negative ? TK_NEGATIVE : TK_POSITIVE, nullptr, operand);
}

// The target is not set here. When the call heads a member chain, targetChain fills it in later.
invoke_t* makeInvoke(const ExprParserToken* name, uint32_t flags, paramlist_t* params, expression_t* givenBlock) {
  auto* invoke = makeNode<invoke_t>(tokenPosition(name));
  invoke->flags = flags;
  invoke->name = newTagName(name);
  invoke->params = params;
  invoke->givenBlock = givenBlock;
  return invoke;
}

// Calling a value is turned into calling its method "invoke": a target f with parameter 1 becomes
// f.invoke(1). Without a target the answer is a void node at the default position, so the caller
// still gets a node.
expression_t* callValue(expression_t* target, paramlist_t* params, expression_t* givenBlock) {
  if (!target) return makeNode<void_t>(Position());
  auto* invoke = makeNode<invoke_t>(target->position);
  invoke->name = new tagname_t(std::string_view("invoke"), target->position);
  invoke->target = target;
  invoke->params = params;
  invoke->givenBlock = givenBlock;
  return invoke;
}

// Sets no parameter list, which together with kBareName keeps a plain name distinct from a call
// written with parameters.
invoke_t* bareInvoke(const Position& at, const char* name) {
  auto* invoke = makeNode<invoke_t>(at);
  invoke->flags = invoke_t::kBareName;
  invoke->name = new tagname_t(name, at);
  return invoke;
}

// Builds two nested invocations: the outer one is named sTagGet and takes the index, and its
// target is the bare name sTagParams. Both share one position, so a notice about either points to
// the same place in the source.
invoke_t* paramsGet(const Position& at, expression_t* index) {
  auto* get = makeNode<invoke_t>(at);
  get->name = new tagname_t(sTagGet, at);
  get->target = bareInvoke(at, sTagParams);
  get->params = newParamList(at, index);
  return get;
}

// The member must not be null, since its position becomes the chain's. The chain starts with one
// member, which targetChain needs because it calls front() without a check.
memberlist_t* startChain(expression_t* member) {
  auto* chain = makeNode<memberlist_t>(member->position);
  chain->members.push_back(member);
  return chain;
}

memberlist_t* targetChain(expression_t* target, memberlist_t* chain) {
  // Only the head receives the target; later members are not touched. The cast leaves a head that
  // is not an invoke_t as it is.
  if (auto* first = dynamic_cast<invoke_t*>(chain->members.front())) first->target = target;
  return chain;
}

expression_t* makeRange(ExprExtraPtr* state, const ExprParserToken* to, expression_t* from, expression_t* upto,
                        expression_t* step) {
  // A range becomes a call of generateSeries with two arguments, or three when a step is given.
  // The cast and the pushes depend on MakeInvokeTag returning an invoke_t that already has a
  // parameter list.
  auto* call = static_cast<invoke_t*>(MakeInvokeTag(state, tokenPosition(to), "generateSeries", true, 0));
  call->params->params.push_back(from);
  call->params->params.push_back(upto);
  if (step) call->params->params.push_back(step);
  return call;
}

// ---- Parameters and invocations ----------------------------------------------------

paramlist_t* newParamList(const Position& at, expression_t* first) {
  auto* list = makeNode<paramlist_t>(at);
  list->params.push_back(first);
  return list;
}

keyword_t* makeKeyword(const ExprParserToken* token) {
  Position at = tokenPosition(token);
  auto* keyword = makeNode<keyword_t>(at);
  // substr(1) drops the leading mark, so a text of four bytes yields a name of three. The text
  // must not be empty, because string_view's substr throws when the start lies past the end. The
  // value is left for keywordValue to set.
  keyword->name = new tagname_t(std::string_view(token->text).substr(1), at);
  return keyword;
}

keyword_t* keywordValue(keyword_t* keyword, expression_t* value) {
  // A keyword written without a value means true, so the later stages find a boolean node placed
  // at the keyword itself.
  if (!value) {
    auto* yes = makeNode<boolean_t>(keyword->position);
    yes->value = true;
    value = yes;
  }
  keyword->value = value;
  return keyword;
}

expression_t* colonCall(ExprExtraPtr* state, const ExprParserToken* name, expression_t* param) {
  auto* call = static_cast<invoke_t*>(MakeInvokeTag(state, tokenPosition(name), name->text, true, 0));
  call->params->params.push_back(param);
  return call;
}

// ---- Declarations and code blocks -------------------------------------------------

varDeclData_t* declEntry(tagname_t* name, expression_t* target, expression_t* type, expression_t* value) {
  // nan and infinity are decimals wherever a value may stand; what is
  // declared is a local of that name.
  if (auto* word = dynamic_cast<decimal_t*>(target); word && (word->flags & decimal_t::kWord)) {
    // The node keeps no spelling, so the name is recovered from the value. Two cases suffice
    // because makeDecimal sets kWord only for words. Clearing the target makes this an entry by
    // name, like any other local.
    name = new tagname_t(std::string_view(std::isnan(word->value) ? "nan" : "infinity"), word->position);
    target = nullptr;
  }
  auto* entry = new varDeclData_t();
  entry->name = name;
  entry->target = target;
  entry->type = type;
  entry->value = value;
  return entry;
}

// Accepts a statement list or a single expression as body and answers a statement list in both
// cases. The params signature is completed and attached to that list, so it must not be null even
// when the block takes no parameters.
expression_t* codeBlock(ExprExtraPtr* state, const ExprParserToken* underscore, signature_t* params,
                        expression_t* returnType, const ExprParserToken* associate, expression_t* body) {
  expressionlist_t* list = dynamic_cast<expressionlist_t*>(body);
  if (list) {
    // A list that already has a signature is the body of something else, and the assignment
    // further down would replace that signature.
    if (list->signature) addError(state, "Invalid expression", list->position);
  } else {
    // A single expression x becomes a list with one statement that returns x. There is no list
    // position to use, so the new nodes take that of the associate token.
    Position at = tokenPosition(associate);
    list = makeNode<expressionlist_t>(at);
    list->sourceName = state->sourceName;
    auto* ret = makeNode<return_t>(at);
    ret->value = body;
    list->expressions.push_back(ret);
  }
  params->name = new tagname_t(sTagAnon, tokenPosition(underscore));
  params->flags |= signature_t::kParens;
  params->returnType = returnType;
  list->signature = params;
  // The flags are added with |= so that those already set on a parsed list survive.
  list->flags |= expressionlist_t::kCodeBlock | expressionlist_t::kCapture | expressionlist_t::kNoHome;
  return list;
}

// ---- Signatures and definitions ---------------------------------------------------

param_desc_t* makeParam(const ExprParserToken* name, bool keyword, expression_t* type, expression_t* defaultValue) {
  Position at = tokenPosition(name);
  auto* param = gcNew<param_desc_t>();
  std::string_view text = name->text;
  // Drops the keyword's mark, so the stored name is the bare word and appendParam can compare it
  // with the names of ordinary parameters. The text must not be empty here.
  if (keyword) text.remove_prefix(1);
  param->name = new tagname_t(text, at);
  // An untyped parameter gets the type sTagAny, so type is never null in a descriptor made here.
  param->type = type ? type : new tagname_t(sTagAny, at);
  param->defaultValue = defaultValue;
  param->flags = keyword ? param_desc_t::kKeyword : 0;
  param->position = at;
  return param;
}

param_desc_t* makeWordParam(ExprExtraPtr* state, const ExprParserToken* name, expression_t* type,
                            expression_t* defaultValue) {
  // The token is a DECIMAL, and only its word forms can name a parameter: nan is accepted, 3.5 is
  // an error that stops the parse. A descriptor is still built after the error so that the calling
  // action has something to work with.
  if (!isNumberWord(name)) {
    addError(state, "Error while parsing. Unexpected: DECIMAL", tokenPosition(name));
    state->stop = true;
  }
  return makeParam(name, false, type, defaultValue);
}

signature_t* firstParam(param_desc_t* param) {
  auto* signature = newSignature(param->position);
  // The descriptor is copied into the list, so changing the original afterwards does not affect
  // the signature.
  signature->params.push_back(*param);
  return signature;
}

signature_t* appendParam(ExprExtraPtr* state, signature_t* signature, param_desc_t* param) {
  if (!signature) return firstParam(param);
  const bool keyword = param->flags & param_desc_t::kKeyword;
  if (!keyword && !signature->params.empty()) {
    // The required order is required, optional, keyword. Comparing with the last parameter is
    // enough because the earlier ones were compared when they were added. In (a, b=1, c) the error
    // falls on c, which has no default while b has one.
    const param_desc_t& last = signature->params.back();
    if (last.flags & param_desc_t::kKeyword) {
      addError(state, "Required or optional parameters can not follow keyword parameters", param->position);
    } else if (!param->defaultValue && last.defaultValue) {
      addError(state, "Required parameters must precede optional parameters", param->position);
    }
  }
  // Keyword names are stored without their mark, so an ordinary and a keyword parameter of the
  // same name clash as well. The loop ends at the first match to give one message per parameter.
  for (const param_desc_t& p : signature->params) {
    if (p.name->name == param->name->name) {
      std::string message = "Duplicate parameter name: ";
      message.append(param->name->name.data(), param->name->name.size());
      addError(state, message.c_str(), param->position);
      break;
    }
  }
  // The parameter is added even after an error, so the ones that follow are still checked against
  // it.
  signature->params.push_back(*param);
  return signature;
}

signature_t* namedParams(signature_t* building, const Position& emptyAt) {
  // A null signature stands for an empty list, and only then is emptyAt used. kParens is what
  // later makes makeDefine treat the definition as a method, even one without parameters.
  signature_t* signature = building ? building : newSignature(emptyAt);
  signature->flags |= signature_t::kParens;
  return signature;
}

signature_t* withRest(signature_t* signature, const Position& emptyAt, tagname_t* rest) {
  // Going through namedParams gives a signature with only a rest parameter an object to live in
  // and the kParens flag.
  signature = namedParams(signature, emptyAt);
  signature->restName = rest;
  return signature;
}

signature_t* nameSignature(signature_t* signature, tagname_t* name, expression_t* returnType, bool parens) {
  signature->name = name;
  signature->returnType = returnType;
  // The flag is only ever added: passing false does not clear one that namedParams has set.
  if (parens) signature->flags |= signature_t::kParens;
  return signature;
}

tagname_t* suffixedName(const ExprParserToken* tag, std::string_view suffix) {
  // The suffix goes onto a copy, so the token's own text stays as scanned. The position covers the
  // tag alone, without the suffix.
  std::string text = tag->text;
  text.append(suffix.data(), suffix.size());
  return new tagname_t(std::string_view(text), tokenPosition(tag));
}

// The name comes from the token code, not from the spelling, so a word form and a symbol with the
// same code define the same operator.
tagname_t* operatorName(const ExprParserToken* op) { return new tagname_t(opText(op->code), tokenPosition(op)); }

// With kParens set, the body is made into a statement list that shares the signature object with
// the define node, so a change through one is seen through the other. Without it the body stays a
// plain expression. The flag must therefore be settled before this call.
expression_t* makeDefine(ExprExtraPtr* state, doccomment_t* doc, const ExprParserToken* define, tagname_t* owner,
                         signature_t* signature, bool frozen, expression_t* body) {
  Position at = tokenPosition(define);
  if (frozen) signature->flags |= signature_t::kFrozen;
  auto* node = makeNode<define_t>(at);
  node->signature = signature;
  signature->owner = owner;
  signature->docComment = doc;
  if (signature->flags & signature_t::kParens) {
    expressionlist_t* list = MakeExpressionList(state, body, at);
    list->signature = signature;
    node->body = list;
  } else {
    node->body = body;
  }
  if (!owner) {
    // A type or trait defined without an owner takes over the defined name. The test looks at the
    // original body, since node->body may be a list around it; for other bodies the casts give
    // null.
    if (auto* type = dynamic_cast<workingtype_t*>(body)) type->name = signature->name;
    if (auto* trait = dynamic_cast<workingtrait_t*>(body)) trait->name = signature->name;
  }
  return node;
}

// ---- Traits and types ---------------------------------------------------------------

expressionlist_t* provideBody(ExprExtraPtr* state, doccomment_t* doc, signature_t* signature,
                              const ExprParserToken* associate, expression_t* body) {
  // Pairs a signature with its body as makeDefine does, but answers the list itself with no define
  // node. The doc comment is assigned even when null, unlike in addMember.
  signature->docComment = doc;
  expressionlist_t* list = MakeExpressionList(state, body, tokenPosition(associate));
  list->signature = signature;
  return list;
}

dataDesc* makeDataDesc(const ExprParserToken* name, expression_t* type, uint8_t access) {
  auto* desc = new dataDesc();
  desc->name = newTagName(name);
  desc->type = type;
  desc->access = access;
  return desc;
}

workingtype_t* addTrait(ExprExtraPtr* state, workingtype_t* type, workingtrait_t* trait) {
  // The second trait is reported and then takes the place of the first, while the parse goes on to
  // find further errors.
  if (type->trait) addError(state, "A type can have only 1 trait", trait->position);
  type->trait = trait;
  return type;
}

workingtype_t* addParent(ExprExtraPtr* state, workingtype_t* type, tagname_t* parent) {
  if (type->parent) {
    addError(state, "A type can have only 1 parent", parent->position);
    // Unlike a second trait, a second parent ends the parse: no more tokens are fed, and parse
    // answers null.
    state->stop = true;
  }
  type->parent = parent;
  return type;
}

workingtype_t* mergeData(ExprExtraPtr* state, workingtype_t* type, DataList* data) {
  // Names are all checked before anything is inserted, so each duplicate gets its own message. If
  // the type has x and y and the data has y, z and x, two errors are reported and z is not added
  // either.
  for (const auto& [name, desc] : *data) {
    if (type->dataMembers.count(name)) {
      std::string message = "Duplicate data member: ";
      message.append(name.data(), name.size());
      addError(state, message.c_str(), type->position);
      state->stop = true;
    }
  }
  // stop may also have been set before this call; in both cases the type's data members stay as
  // they were.
  if (!state->stop) type->dataMembers.insert(data->begin(), data->end());
  return type;
}

MemberList* addMember(MemberList* list, doccomment_t* doc, signature_t* signature, bool frozen, expression_t* body) {
  // Null leaves a doc comment the signature already has, and frozen can only add its flag, never
  // remove it.
  if (doc) signature->docComment = doc;
  if (frozen) signature->flags |= signature_t::kFrozen;
  list->push_back(member_t{signature, body});
  return list;
}

}  // namespace expr

// The syntax tree: the node classes that the parser builds, the transformer
// rewrites in place and the code generator reads, and the shared special names.
#pragma once

#include <cstdint>
#include <string_view>

#include "parser/vessa9_gc_types.h"
#include "parser/vessa9_notices.h"

namespace expr {

// Every node comes from the collector, zero-filled, through `new T` (or
// makeNode); pointers between nodes are plain and non-owning, and no stage ever
// deletes a node: a node dropped from the tree is reclaimed by the collector.
// Node kinds are told apart with dynamic_cast, not by a kind field.

// The result of a visitor callback and of visitAll. Values other than these
// three are passed on unchanged.
enum visit_result : int32_t {
  visit_continue = 0,
  visit_stop = 1,           // stop the whole walk
  visit_skip_children = 2,  // do not enter this node's children
};

class expression_t;
using visit_fn = visit_result (*)(expression_t* node, void* data);

class expression_t : public gc_object {
 public:
  using child_fn = bool (*)(expression_t* child, void* context);

  virtual ~expression_t() = default;
  // Pre-order walk over this node and its descendants (see each class for the
  // order of its children); null and void constants are never offered. The
  // walk recurses: the parser bounds the depth of the trees it makes.
  virtual visit_result visitAll(visit_fn fn, void* data);
  // Offers each non-null direct child to fn, in walk order, until fn answers
  // true; answers whether it did. Leaves have no children.
  virtual bool eachChild(child_fn fn, void* context);

  uint32_t flags = 0;  // meaning depends on the class
  Position position;
};

// Allocates a node at a position; the remaining fields start zero or empty.
template <class T>
T* makeNode(const Position& position) {
  T* node = new T();
  node->position = position;
  return node;
}

// ---- Leaves and constants --------------------------------------------------

class constant_t : public expression_t {
 public:
  visit_result visitAll(visit_fn fn, void* data) override;
};

class null_t : public constant_t {};
class void_t : public constant_t {};

class boolean_t : public constant_t {
 public:
  visit_result visitAll(visit_fn fn, void* data) override;
  bool value = false;
};

// The number is made by the code generator from the text as written, sign
// included ("-0x10", "1e3").
class integer_t : public constant_t {
 public:
  visit_result visitAll(visit_fn fn, void* data) override;
  gcstring text;
};

class decimal_t : public constant_t {
 public:
  // Written as the word nan or infinity, without a sign: in a declaration
  // the word is the declared name.
  static constexpr uint32_t kWord = 1;
  visit_result visitAll(visit_fn fn, void* data) override;
  double value = 0.0;
};

// The value after escape processing (ticked strings and template text: raw).
class string_t : public constant_t {
 public:
  visit_result visitAll(visit_fn fn, void* data) override;
  gcstring value;
};

class doccomment_t : public constant_t {
 public:
  visit_result visitAll(visit_fn fn, void* data) override;
  gcstring text;  // the whole comment, "/**!" to "*/"
};

// A name: method, type, parameter, member or keyword name.
class tagname_t : public expression_t {
 public:
  tagname_t() = default;
  tagname_t(const char* text, const Position& at) : name(text ? text : "") { position = at; }
  tagname_t(std::string_view text, const Position& at) : name(text.data(), text.size()) { position = at; }
  gcstring name;
};

// A local variable reference ("#name").
class local_t : public expression_t {
 public:
  // Set only by the transformer: an undeclared local reads as void.
  static constexpr uint32_t kVoidIfUndeclared = 1;
  gcstring name;
};

// A thread variable reference ("$name").
class var_t : public expression_t {
 public:
  gcstring name;
};

// ---- Composites --------------------------------------------------------------

class signature_t;
class paramlist_t;
class workingtrait_t;

// Children: target, name, params, givenBlock.
class invoke_t : public expression_t {
 public:
  static constexpr uint32_t kBareName = 1;    // written without a parameter list
  static constexpr uint32_t kQuotedName = 2;  // member name written as a string
  static constexpr uint32_t kSpecial = 4;     // compiled by the code generator itself (transformer)
  bool eachChild(child_fn fn, void* context) override;
  expression_t* target = nullptr;  // null for an unbound call
  tagname_t* name = nullptr;
  paramlist_t* params = nullptr;  // null when no parameter list
  expression_t* givenBlock = nullptr;
};

// An operator as written. Children: left, right.
class op_t : public expression_t {
 public:
  static constexpr uint32_t kYieldLeft = 1;  // set by the transformer on ",,"
  bool eachChild(child_fn fn, void* context) override;
  gcstring op;                    // "+", "->\", "||" ...
  int32_t opToken = 0;            // the scanner's token code (vessa9_tokens.h)
  expression_t* left = nullptr;   // null for a prefix operator
  expression_t* right = nullptr;  // null for a postfix operator
};

// Children: lhs, rhs.
class assign_t : public expression_t {
 public:
  static constexpr uint32_t kProduce = 1;  // ":="
  bool eachChild(child_fn fn, void* context) override;
  expression_t* lhs = nullptr;
  expression_t* rhs = nullptr;
};

// Children: signature, body.
class define_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  signature_t* signature = nullptr;
  expression_t* body = nullptr;
};

// Children: condition, ifTrue, ifFalse.
class conditional_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  expression_t* condition = nullptr;
  expression_t* ifTrue = nullptr;
  expression_t* ifFalse = nullptr;  // null without an else part
};

// A keyword parameter "-name" or "-name = value". Children: name, value.
class keyword_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  tagname_t* name = nullptr;  // without the leading "-"
  expression_t* value = nullptr;
};

// A name = value pair in a parameter list. Children: first, second.
class pair_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  expression_t* first = nullptr;
  expression_t* second = nullptr;
};

// return, returnhome, yield, yieldhome. Children: value.
class return_t : public expression_t {
 public:
  static constexpr uint32_t kReturn = 0;
  static constexpr uint32_t kReturnHome = 1;
  static constexpr uint32_t kYield = 2;
  static constexpr uint32_t kYieldHome = 4;
  bool eachChild(child_fn fn, void* context) override;
  expression_t* value = nullptr;  // null for a bare return
};

// Children: each of params.
class paramlist_t : public expression_t {
 public:
  static constexpr uint32_t kStaticArrayParams = 1;  // "(:" expr ")": one value supplies all
  bool eachChild(child_fn fn, void* context) override;
  gcvector<expression_t*> params;
};

// A member chain a->b & c. Children: each of members.
class memberlist_t : public expression_t {
 public:
  static constexpr uint32_t kRetarget = 1;  // the chain ends in "&"
  bool eachChild(child_fn fn, void* context) override;
  gcvector<expression_t*> members;  // normally invokes; only the first has a target
};

// One entry of a local(...) or var(...) declaration, or of a nested pattern.
class varDeclData_t : public gc_object {
 public:
  virtual ~varDeclData_t() = default;
  tagname_t* name = nullptr;       // "_" for the placeholder
  expression_t* target = nullptr;  // an expression written in place of a name
  expression_t* type = nullptr;    // a tagname or an operator name
  expression_t* value = nullptr;   // the initial value, or a nested local_decl_t pattern
};

// Children: for each declaration its name, target, type, value.
class local_decl_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  gcvector<varDeclData_t*> decls;
};

class var_decl_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  gcvector<varDeclData_t*> decls;
};

// A statement list: the root of a parse, a capture block, a method body.
// Children: signature, then each of expressions.
class expressionlist_t : public expression_t {
 public:
  static constexpr uint32_t kCodeBlock = 1;    // with kCapture and kNoHome: _(...) => body
  static constexpr uint32_t kCapture = 2;      // a capture block
  static constexpr uint32_t kAutoCollect = 4;  // an auto-collect body or capture
  static constexpr uint32_t kNoHome = 8;       // the capture gets no home capture (while conditions)
  static constexpr uint32_t kHandler = 0x10;   // a handler body
  bool eachChild(child_fn fn, void* context) override;
  gcstring sourceName;
  signature_t* signature = nullptr;  // of the method or block whose body this is
  gcvector<expression_t*> expressions;
};

// One named parameter of a signature, held by value.
struct param_desc_t {
  static constexpr uint32_t kKeyword = 1;
  tagname_t* name = nullptr;             // a keyword parameter's name has no "-"
  expression_t* type = nullptr;          // never null from the parser: "any" when none is written
  expression_t* defaultValue = nullptr;  // null for a required parameter
  uint32_t flags = 0;
  Position position;
};

// Children: creatorCall, owner, name, returnType, restName, then each
// parameter's name, type, defaultValue (the docComment is not walked).
class signature_t : public expression_t {
 public:
  static constexpr uint32_t kParens = 8;  // parameters written in parentheses
  static constexpr uint32_t kFrozen = 0x10;
  // Set by the code generator: the method's head takes its keyword
  // arguments as bare values (signature_flag_keyword_values).
  static constexpr uint32_t kKeywordValues = 0x20;
  bool eachChild(child_fn fn, void* context) override;
  invoke_t* creatorCall = nullptr;  // filled by the transformer
  tagname_t* owner = nullptr;       // the type of a member method; null for unbound
  tagname_t* name = nullptr;
  expression_t* returnType = nullptr;  // a tagname or an operator name
  tagname_t* restName = nullptr;       // the name after "..."; null without a rest
  doccomment_t* docComment = nullptr;
  gcvector<param_desc_t> params;
};

// Children: name, each import, each provide, each require.
class workingtrait_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  tagname_t* name = nullptr;  // set by the define that binds it
  doccomment_t* docComment = nullptr;
  gcvector<tagname_t*> imports;
  gcvector<expressionlist_t*> provides;  // method bodies whose signature is set
  gcvector<signature_t*> requires_;      // "requires" is a C++20 keyword
};

// One data member of a type.
struct dataDesc : public gc_object {
  static constexpr uint8_t kNone = 0, kPrivate = 1, kProtected = 2, kPublic = 3;
  tagname_t* name = nullptr;
  expression_t* type = nullptr;
  expression_t* defaultValue = nullptr;
  uint8_t access = kNone;
};

// One entry of a type's public, protected or private member list.
struct member_t {
  signature_t* signature = nullptr;
  expression_t* body = nullptr;  // null for a signature without a body
};

// Children: name, parent, trait; the data members in byte order of their
// names (name, type, defaultValue); public, then private, then protected
// members (signature, body); each require.
class workingtype_t : public expression_t {
 public:
  static constexpr uint32_t kThreadType = 1;
  static constexpr uint32_t kNoOnCreate = 2;  // set by the transformer
  bool eachChild(child_fn fn, void* context) override;
  tagname_t* name = nullptr;
  tagname_t* parent = nullptr;
  workingtrait_t* trait = nullptr;
  doccomment_t* docComment = nullptr;
  gcstringmap<dataDesc*> dataMembers;
  gcvector<member_t> publicMembers;
  gcvector<member_t> protectedMembers;
  gcvector<member_t> privateMembers;
  gcvector<signature_t*> requires_;  // "requires" is a C++20 keyword
};

class case_t;

// Made by the transformer. Children: subject, each case.
class match_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  expression_t* subject = nullptr;
  gcvector<case_t*> cases;
};

// Children: value, body, next.
class case_t : public expression_t {
 public:
  bool eachChild(child_fn fn, void* context) override;
  expression_t* value = nullptr;
  expression_t* body = nullptr;
  case_t* next = nullptr;  // a further value of the same case, sharing body
};

// ---- Query stages --------------------------------------------------------------
// The clauses of one query expression, as the grammar collects them before the
// query is rewritten into a chain of calls. Not tree nodes: they never leave the
// parser. They come from the collector like nodes; their expression and name
// pointers point into the tree and are reused by the rewrite.

class selectfromwhere_t;

class sfwStage : public gc_object {
 public:
  virtual ~sfwStage() = default;
  // The fixed clause name ("from", "where", ...). Called through the base:
  // into_t and let_t have a field `name`, which hides this in their scope.
  const char* name() const { return clauseName(); }
  Position position;

 private:
  virtual const char* clauseName() const = 0;
};

// A stage that only holds one expression: where, sum, average, min, max, skip,
// take. Each clause name makes a class of its own.
template <const char* kClause>
class singleStage final : public sfwStage {
 public:
  expression_t* expr = nullptr;

 private:
  const char* clauseName() const override { return kClause; }
};

inline constexpr char kClauseWhere[] = "where";
inline constexpr char kClauseSum[] = "sum";
inline constexpr char kClauseAverage[] = "average";
inline constexpr char kClauseMin[] = "min";
inline constexpr char kClauseMax[] = "max";
inline constexpr char kClauseSkip[] = "skip";
inline constexpr char kClauseTake[] = "take";
using where_t = singleStage<kClauseWhere>;
using sum_t = singleStage<kClauseSum>;
using average_t = singleStage<kClauseAverage>;
using min_t = singleStage<kClauseMin>;
using max_t = singleStage<kClauseMax>;
using skip_t = singleStage<kClauseSkip>;  // expr: the count
using take_t = singleStage<kClauseTake>;  // expr: the count

// A with stage: the range variables in scope after it, in binding order, and
// the sequence they range over.
class from_t final : public sfwStage {
 public:
  gcvector<tagname_t*> vars;
  expression_t* source = nullptr;

 private:
  const char* clauseName() const override { return "from"; }
};

// A continuation: `into name` and the clauses after it.
class into_t final : public sfwStage {
 public:
  tagname_t* name = nullptr;
  selectfromwhere_t* body = nullptr;

 private:
  const char* clauseName() const override { return "into"; }
};

class select_t final : public sfwStage {
 public:
  gcvector<expression_t*> exprs;  // the grammar stores exactly one

 private:
  const char* clauseName() const override { return "select"; }
};

class do_t final : public sfwStage {
 public:
  expressionlist_t* body = nullptr;  // always a list marked as a capture block

 private:
  const char* clauseName() const override { return "do"; }
};

class groupby_t final : public sfwStage {
 public:
  expression_t* element = nullptr;  // after group
  expression_t* key = nullptr;      // after by

 private:
  const char* clauseName() const override { return "groupby"; }
};

// One key of an order by clause.
class orderbypair_t : public gc_object {
 public:
  virtual ~orderbypair_t() = default;
  expression_t* key = nullptr;
  bool ascending = true;  // false when written with descending
};

class orderby_t final : public sfwStage {
 public:
  // In source order while the clause is parsed; reversed once when the clause
  // joins its query, so the rewrite meets the last key written first.
  gcvector<orderbypair_t*> pairs;

 private:
  const char* clauseName() const override { return "orderby"; }
};

class join_t final : public sfwStage {
 public:
  tagname_t* var = nullptr;      // the joined range variable
  tagname_t* intoVar = nullptr;  // the name after into; null without into
  expression_t* source = nullptr;
  expression_t* outerKey = nullptr;  // after on
  expression_t* innerKey = nullptr;  // after equals

 private:
  const char* clauseName() const override { return "join"; }
};

class let_t final : public sfwStage {
 public:
  tagname_t* name = nullptr;
  expression_t* value = nullptr;

 private:
  const char* clauseName() const override { return "let"; }
};

// Made only by the rewrite: a with stage whose clauses have all become calls.
class acall_t final : public sfwStage {
 public:
  expression_t* call = nullptr;

 private:
  const char* clauseName() const override { return "acall"; }
};

// A parsed query or query body: its stages in clause order, positioned at the
// first with keyword (all zero for a body that begins without one).
class selectfromwhere_t : public gc_object {
 public:
  gcvector<sfwStage*> stages;
  Position position;
};

// ASCII case-insensitive equality, as names compare in the language.
bool sameName(std::string_view a, std::string_view b);

}  // namespace expr

// ---- Special names -----------------------------------------------------------

// sTagStaticArray "staticarray", sTagIf "if", ...: NUL-terminated constants
// shared by the stages, which compare names against them and make names from them.
#define VESSA_SPECIAL_NAME(suffix, text) inline constexpr char sTag##suffix[] = text;
#include "parser/vessa9_special_names.def"
#undef VESSA_SPECIAL_NAME

// The transformer: rewrites a parsed syntax tree in place into the reduced form
// the code generator compiles (special forms become calls, operators become
// calls, conditionals or assignments, definitions become type, trait and
// method bodies), collecting its errors and warnings as a notice tracker.
#pragma once

#include <utility>

#include "parser/vessa9_syntax_tree.h"

// One transformer per source text, used by one thread at a time. It owns no
// node: every node it makes comes from the collector, and nodes it drops are
// reclaimed there. Errors never stop a rewrite; callers read `errors` after
// the entry and discard the tree when it is not empty.
class vessa9_transformer : public expr::NoticeTracker {
 public:
  // What one rewrite produces: zero, one or several nodes, in order.
  using output_list = expr::gcvector<expr::expression_t*>;
  using member_list = expr::gcvector<expr::member_t>;
  using decl_list = expr::gcvector<expr::varDeclData_t*>;

  // The entry: rewrites the statement list (nested lists included) in place
  // and returns it.
  expr::expressionlist_t* transform(expr::expressionlist_t* list);

  // The dispatcher: appends the rewritten form of any node.
  void transform(expr::expression_t* node, output_list& out);

  // The rewritten node when the dispatcher produced exactly one, else a void
  // node after recording `message` at the node's position. Null stays null.
  expr::expression_t* transformSingle(expr::expression_t* node, const char* message);

  // Per-kind rewrites, appending their result; the dispatcher calls them.
  void transform(expr::define_t* node, output_list& out);
  void transform(expr::invoke_t* node, output_list& out);
  void transform(expr::op_t* node, output_list& out);
  void transform(expr::return_t* node, output_list& out);
  void transform(expr::signature_t* node, output_list& out);
  void transform(expr::workingtrait_t* node, output_list& out);
  void transform(expr::workingtype_t* node, output_list& out);
  void transform(expr::assign_t* node, output_list& out);
  void transform(expr::local_decl_t* node, output_list& out);
  void transform(expr::var_decl_t* node, output_list& out);

  // Turns one member list of a type body into method bodies carrying their
  // signatures; entries without a body set the access of the data member
  // they name.
  void transformMemberlist(expr::workingtype_t* type, member_list& members, int32_t access);

  // The getter and setter bodies of one data member (not used by the type
  // rewrite, whose accessors the runtime provides at registration).
  std::pair<expr::expressionlist_t*, expr::expressionlist_t*> makeAccessorPair(expr::dataDesc* member, int32_t access);

  void transformMatch(expr::invoke_t* call, output_list& out);
  void transformDefineConstant(expr::invoke_t* call, output_list& out);
  void transformDefineTag(expr::invoke_t* call, output_list& out);
  void transformDefineType(expr::invoke_t* call, output_list& out);

  // Binds the entries of a multiple-assignment pattern from one value through
  // hidden temporaries, appending one declaration per bound entry.
  void handleNestedLocalBinds(const decl_list& decls, expr::expression_t* value, output_list& out);

 private:
  void error(const char* message, const Position& at);
  void warning(const char* message, const Position& at);

  // Entry steps (vessa9_transformer.cpp, _autocollect.cpp, _types.cpp).
  void bindCodeBlockParams(expr::signature_t* signature, output_list& out);
  void appendDefaultValues(expr::signature_t* signature, output_list& out);
  void onCreateStep(expr::expressionlist_t* list);
  void autoCollectBody(expr::expressionlist_t* list, output_list& out);
  void transformMemberChain(expr::memberlist_t* chain, output_list& out);
  void transformLocal(expr::local_t* local, output_list& out);
  void transformKeyword(expr::keyword_t* keyword, output_list& out);

  // The call rewrite; without `growLongLists` an over-long parameter list is
  // left to the caller, as the setter form adds its value first (_invokes.cpp).
  void rewriteCall(expr::invoke_t* call, output_list& out, bool growLongLists);
  bool rewriteSpecialForm(expr::invoke_t* call, output_list& out);
  // False when the handler is malformed and nothing may be appended.
  bool rewriteHandler(expr::invoke_t* call);
  // The call itself, or `_ensure_params_size(n) ,, call` past the dispatch
  // array's standard room.
  expr::expression_t* withParamsRoom(expr::expression_t* evaluated, expr::invoke_t* call);

  // Assignment pieces (_assign.cpp).
  void assignToCall(expr::assign_t* assign, output_list& out);
  // The rewritten setter call that assigns `value` to what `call` reads (a
  // copy of it is rewritten; the value comes first), or null after an error.
  // The caller adds the room its parameters need.
  expr::invoke_t* makeSetterCall(expr::invoke_t* call, expr::expression_t* value);

  // Operator pieces (_operators.cpp).
  void rewriteIncrement(expr::op_t* node, expr::expression_t* operand, bool prefix, output_list& out);
  expr::expression_t* strictEquality(expr::op_t* node);

  // Define pieces (_define.cpp).
  void defineType(expr::define_t* node, expr::workingtype_t* type, output_list& out);
  // The definition a define_tag call stands for, not yet rewritten; null
  // when the call has no argument list.
  expr::define_t* makeDefineTag(expr::invoke_t* call);

  bool inAutoCollect_ = false;  // the statements of an auto-collect body are rewritten
  bool captureBlock_ = false;   // the list under rewrite is a capture block
};

// Visitor that clears the auto-collect flag of every statement list it meets.
expr::visit_result _un_autocollect(expr::expression_t* node, void* data);

// Visitor that makes every plain return of an oncreate body return self,
// without entering nested definitions.
expr::visit_result visit_oncreate_returns(expr::expression_t* node, void* data);

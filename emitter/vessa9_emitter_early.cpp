// A method's early return tried before its frame is made: when the first
// statement is `condition ? return value` over its parameters and literals,
// the head answers it from the call's arguments while they are inline
// integers, and returns without a frame when the condition holds.
//
// Nothing the try does can be seen: it reads the arguments, compares words
// and, on a true condition, hands the value to the caller as a frameless
// method does. Any other outcome goes on into the head as before; when the
// try found the condition false, the statement skips its own test.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include <algorithm>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_literals.h"

namespace {

// The position among the parameters of the local the operand names, or -1.
int32_t parameterOf(const expr::signature_t* sig, const expr::expression_t* operand) {
  auto* local = dynamic_cast<const expr::local_t*>(operand);
  if (!local) return -1;
  for (size_t i = 0; i < sig->params.size(); ++i)
    if (expr::sameName(sig->params[i].name->name, local->name)) return static_cast<int32_t>(i);
  return -1;
}

bool isInlineLiteral(const expr::expression_t* operand) {
  auto* n = dynamic_cast<const expr::integer_t*>(operand);
  return n && readIntegerLiteral(n->text).form == IntegerLiteral::kInline;
}

bool isPlain(const expr::signature_t* sig, const expr::expression_t* operand) {
  return parameterOf(sig, operand) >= 0 || isInlineLiteral(operand);
}

}  // namespace

std::optional<vessa9_emitter::early_return_t> vessa9_emitter::earlyReturnOf(const fbd& d,
                                                                             expr::expressionlist_t* list) {
  const expr::signature_t* sig = list->signature;
  if (debugFlag || (d.flags & kOnCreate) || (list->flags & expr::expressionlist_t::kAutoCollect) || sig->restName ||
      list->expressions.empty())
    return std::nullopt;
  for (const expr::param_desc_t& p : sig->params)
    if (!p.name || p.defaultValue || (p.flags & expr::param_desc_t::kKeyword)) return std::nullopt;
  auto* first = dynamic_cast<expr::conditional_t*>(list->expressions[0]);
  if (!first || first->ifFalse) return std::nullopt;
  auto* test = dynamic_cast<expr::op_t*>(first->condition);
  auto* leave = dynamic_cast<expr::return_t*>(first->ifTrue);
  if (!test || !leave || !isPlain(sig, test->left) || !isPlain(sig, test->right) ||
      (leave->flags & (expr::return_t::kReturnHome | expr::return_t::kYield | expr::return_t::kYieldHome)) ||
      !leave->value || !isPlain(sig, leave->value))
    return std::nullopt;
  std::optional<llvm::CmpInst::Predicate> predicate = comparisonPredicate(test->opToken);
  if (!predicate) return std::nullopt;
  return early_return_t{first, *predicate};
}

void vessa9_emitter::emitEarlyReturn(fbd& d, expr::expressionlist_t* list) {
  std::optional<early_return_t> early = earlyReturnOf(d, list);
  if (!early) return;
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  const expr::signature_t* sig = list->signature;
  expr::conditional_t* node = early->node;
  auto* test = static_cast<expr::op_t*>(node->condition);
  auto* leave = static_cast<expr::return_t*>(node->ifTrue);

  auto block = [&](const char* name) { return llvm::BasicBlock::Create(c, name, d.current); };
  llvm::BasicBlock* read = block("earlyRead");
  llvm::BasicBlock* compare = block("earlyCompare");
  llvm::BasicBlock* taken = block("earlyReturn");
  llvm::BasicBlock* decided = block("earlyFalse");
  llvm::BasicBlock* unknown = block("earlyUnknown");
  llvm::BasicBlock* head = block("frame");

  // Every parameter the statement reads must have been given.
  int32_t highest =
      std::max({parameterOf(sig, test->left), parameterOf(sig, test->right), parameterOf(sig, leave->value)});
  llvm::Value* params = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
  llvm::Value* first = highest < 0 ? nullptr : loadField(d, FieldId::staticarray_begin, params);
  llvm::Value* given =
      highest < 0
          ? b.getTrue()
          : b.CreateICmpUGT(loadField(d, FieldId::staticarray_end, params),
                            b.CreateConstInBoundsGEP1_32(types_.protean_, first, static_cast<unsigned>(highest)));
  b.CreateCondBr(given, read, unknown);

  b.SetInsertPoint(read);
  auto word = [&](expr::expression_t* operand) -> llvm::Value* {
    int32_t at = parameterOf(sig, operand);
    if (at >= 0) return loadValue(d, b.CreateConstInBoundsGEP1_32(types_.protean_, first, static_cast<unsigned>(at)));
    auto* literal = static_cast<expr::integer_t*>(operand);
    return constantWord(vessa_box_int(readIntegerLiteral(literal->text).value));
  };
  llvm::Value* lhs = word(test->left);
  llvm::Value* rhs = word(test->right);
  auto isInline = [&](llvm::Value* w) {
    return b.CreateICmpEQ(b.CreateAnd(w, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_INTEGER_TAG));
  };
  b.CreateCondBr(b.CreateAnd(isInline(lhs), isInline(rhs)), compare, unknown);

  b.SetInsertPoint(compare);
  b.CreateCondBr(b.CreateICmp(early->predicate, lhs, rhs), taken, decided);

  // The caller's frame is still the current one: the value goes to it as a
  // frameless method's return does.
  b.SetInsertPoint(taken);
  llvm::Value* value = word(leave->value);
  uint32_t flags = d.flags;
  d.flags |= kFrameless;
  completeReturnInvokeShortcut(d, value);
  d.flags = flags;

  b.SetInsertPoint(decided);
  b.CreateBr(head);
  b.SetInsertPoint(unknown);
  b.CreateBr(head);
  b.SetInsertPoint(head);
  llvm::PHINode* known = b.CreatePHI(b.getInt1Ty(), 2, "earlyKnownFalse");
  known->addIncoming(b.getTrue(), decided);
  known->addIncoming(b.getFalse(), unknown);
  d.early = {node, known};
}

llvm::BasicBlock* vessa9_emitter::skipKnownFalseTest(fbd& d, const expr::conditional_t* node) {
  if (d.early.node != node) return nullptr;
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* skipped = llvm::BasicBlock::Create(c, "earlyKnownFalse", d.current);
  llvm::BasicBlock* test = llvm::BasicBlock::Create(c, "earlyTest", d.current);
  b.CreateCondBr(d.early.known, skipped, test);
  b.SetInsertPoint(test);
  d.early = {};
  return skipped;
}

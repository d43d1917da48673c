// A code block's arguments: the blocks that only read literal positions and
// the size of params copy those from the thread's dispatch parameters into
// frame slots in their prologue; any other keeps params in a local of its own.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <string>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_literals.h"
#include "parser/vessa9_tokens.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Positions past this keep the staticarray: every slot is filled at each
// start of the block.
constexpr int32_t kMaxSlotPosition = 8;

bool isParams(const expr::expression_t* node) {
  auto* call = dynamic_cast<const expr::invoke_t*>(node);
  return call && !call->target && call->name && expr::sameName(call->name->name, sTagParams);
}

// The position a read on params names: 0 for size, 1 to kMaxSlotPosition for
// get of an integer literal; -1 for any other call.
int32_t slotPosition(const expr::invoke_t* call) {
  if (!call->name || call->givenBlock) return -1;
  size_t count = call->params ? call->params->params.size() : 0;
  if (expr::sameName(call->name->name, "size")) return count == 0 ? 0 : -1;
  if (!expr::sameName(call->name->name, sTagGet) || count != 1 ||
      (call->params->flags & expr::paramlist_t::kStaticArrayParams))
    return -1;
  auto* literal = dynamic_cast<const expr::integer_t*>(call->params->params[0]);
  if (!literal) return -1;
  IntegerLiteral value = readIntegerLiteral(std::string_view(literal->text.data(), literal->text.size()));
  if (value.form != IntegerLiteral::kInline || value.value < 1 || value.value > kMaxSlotPosition) return -1;
  return static_cast<int32_t>(value.value);
}

expr::visit_result findsParams(expr::expression_t* node, void* found) {
  if (!isParams(node)) return expr::visit_continue;
  *static_cast<bool*>(found) = true;
  return expr::visit_stop;
}

bool namesParams(expr::expression_t* node) {
  bool found = false;
  if (node) node->visitAll(&findsParams, &found);
  return found;
}

bool writesLeft(int32_t token) {
  return token == TK_ADD_ASSIGN || token == TK_SUB_ASSIGN || token == TK_MUL_ASSIGN || token == TK_DIV_ASSIGN ||
         token == TK_MOD_ASSIGN || token == TK_ADD_POST || token == TK_SUB_POST;
}

struct params_scan {
  int32_t highest = 0;
  bool reads = false;
  bool other = false;
};

// Any use but a slot read keeps the staticarray: params itself taken as a
// value, a cascade or compound assignment whose target it is (both evaluate
// the target apart from the call), and any mention in a nested block, since
// a loop compiled into this block runs its body with this block's params.
expr::visit_result scanParams(expr::expression_t* node, void* data) {
  using namespace expr;
  auto* scan = static_cast<params_scan*>(data);
  if (auto* list = dynamic_cast<expressionlist_t*>(node); list && (list->flags & expressionlist_t::kCapture)) {
    for (expression_t* statement : list->expressions)
      if (namesParams(statement)) scan->other = true;
    return scan->other ? visit_stop : visit_skip_children;
  }
  if (auto* cascade = dynamic_cast<memberlist_t*>(node);
      cascade && (cascade->members.size() >= 2 || (cascade->flags & memberlist_t::kRetarget))) {
    auto* first = cascade->members.empty() ? nullptr : dynamic_cast<invoke_t*>(cascade->members[0]);
    if (first && isParams(first->target)) scan->other = true;
  }
  if (auto* op = dynamic_cast<op_t*>(node); op && writesLeft(op->opToken) && namesParams(op->left)) scan->other = true;
  if (scan->other) return visit_stop;
  auto* call = dynamic_cast<invoke_t*>(node);
  if (!call) return visit_continue;
  if (isParams(call)) {
    scan->other = true;
    return visit_stop;
  }
  if (!isParams(call->target)) return visit_continue;
  int32_t position = slotPosition(call);
  if (position < 0) {
    scan->other = true;
    return visit_stop;
  }
  scan->reads = true;
  scan->highest = std::max(scan->highest, position);
  return visit_skip_children;
}

}  // namespace

const vessa9_emitter::block_params_t& vessa9_emitter::blockParamsOf(const expr::expressionlist_t* list) {
  auto found = blockParams_.find(list);
  if (found != blockParams_.end()) return found->second;
  params_scan scan;
  for (expr::expression_t* statement : list->expressions)
    if (statement && statement->visitAll(&scanParams, &scan) == expr::visit_stop) break;
  block_params_t p;
  p.inPlace = inPlaceBlocks_.count(list) != 0;
  p.inSlots = scan.reads && !scan.other && !p.inPlace;
  p.highest = scan.highest;
  p.number = static_cast<int32_t>(blockParams_.size());
  return blockParams_.emplace(list, p).first->second;
}

std::string vessa9_emitter::paramSlotName(int32_t number, int32_t position) {
  return "#params" + std::to_string(number) + (position ? "_" + std::to_string(position) : std::string("_size"));
}

std::string vessa9_emitter::paramsLocalName(int32_t number) { return sTagLParams + std::to_string(number); }

void vessa9_emitter::noteLoopBlocks(expr::invoke_t* call) {
  native_loop_t loop;
  if (!asNativeLoop(call, loop)) return;
  inPlaceBlocks_.insert(loop.body);
  if (loop.conditionBlock) inPlaceBlocks_.insert(loop.conditionBlock);
}

void vessa9_emitter::emitParamSlots(fbd& d, const block_params_t& p) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Value* params = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
  llvm::Value* size = emitStaticArraySize(d, params);
  // A size is far inside the inline range: its word is the tag and the value.
  llvm::Value* sizeWord = b.CreateOr(b.CreateZExt(size, b.getInt64Ty()), b.getInt64(VESSA_INTEGER_TAG), "paramsSize");
  storeValue(d, sizeWord, emitLocalAccess(d, d.slotOf(tagOf(paramSlotName(p.number, 0)))));
  llvm::Value* voidWord = loadPrototype(d, void_tag);
  for (int32_t position = 1; position <= p.highest; ++position) {
    llvm::BasicBlock* before = b.GetInsertBlock();
    llvm::BasicBlock* given = llvm::BasicBlock::Create(c, "argumentGiven", d.current);
    llvm::BasicBlock* next = llvm::BasicBlock::Create(c, "nextArgument", d.current);
    b.CreateCondBr(b.CreateICmpUGE(size, b.getInt32(static_cast<uint32_t>(position))), given, next);
    b.SetInsertPoint(given);
    llvm::Value* v = loadValue(d, emitStaticArrayAccess(d, params, b.getInt32(static_cast<uint32_t>(position - 1))));
    b.CreateBr(next);
    b.SetInsertPoint(next);
    llvm::PHINode* argument = b.CreatePHI(types_.protean_, 2, "argument");
    argument->addIncoming(voidWord, before);
    argument->addIncoming(v, given);
    storeValue(d, argument, emitLocalAccess(d, d.slotOf(tagOf(paramSlotName(p.number, position)))));
  }
}

int32_t vessa9_emitter::paramSlotPositionOf(const expr::invoke_t* call) {
  return isParams(call->target) ? slotPosition(call) : -1;
}

value_info_t vessa9_emitter::buildParamSlotRead(fbd& d, expr::invoke_t* call) {
  if (d.paramSlots < 0 || !isParams(call->target)) return {};
  int32_t position = slotPosition(call);
  if (position < 0) return {};
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* size = loadValue(d, emitLocalAccess(d, d.slotOf(tagOf(paramSlotName(d.paramSlots, 0)))), "paramsSize");
  if (position == 0) return {integer_tag, size};
  // Two inline integer words of values >= 0 order as their values do.
  llvm::Value* given = b.CreateICmpUGE(size, b.getInt64(static_cast<uint64_t>(position) | VESSA_INTEGER_TAG));
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* read = llvm::BasicBlock::Create(c, "argumentRead", d.current);
  llvm::BasicBlock* missing = llvm::BasicBlock::Create(c, "argumentMissing", d.current);
  b.CreateCondBr(given, read, missing);
  b.SetInsertPoint(missing);
  addCallDebugInfo(d, call->position);
  emitTailContinue(d, b.CreateCall(types_.prim_staticarray_position_failure_,
                                   {getPool(d), b.getInt64(static_cast<uint64_t>(position)), emitGetInt64(d, size)}));
  b.SetInsertPoint(read);
  std::string name = "argument" + std::to_string(position);
  return {any_tag,
          loadValue(d, emitLocalAccess(d, d.slotOf(tagOf(paramSlotName(d.paramSlots, position)))), name.c_str())};
}

// The code generator: turns a transformed syntax tree into LLVM functions in
// continuation-passing style, one head function and its continuation pieces
// per method, plus the exported method records and their registration.
#pragma once

#include <llvm/IR/IRBuilder.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "emitter/vessa9_compile_unit.h"
#include "emitter/vessa9_emitter_globals.h"
#include "emitter/vessa9_emitter_tbaa.h"
#include "parser/vessa9_syntax_tree.h"
#include "runtime/codegen/vessa9_codegen_types.h"

namespace llvm {
class Module;
class TargetMachine;
}  // namespace llvm

class vessa9_runtime;
class vessa9_emitter;
struct tag;

// What generation knows of a value: its type as one of the well-known tags
// (any when nothing is known), or null when the construct yields no value;
// and the 64-bit value word, or a null i8 pointer constant for no value.
struct value_info_t {
  tag* type = nullptr;
  llvm::Value* value = nullptr;
};

// The storage a function needs, measured by the storage walk before any of
// its code is emitted.
struct functionRequirements {
  explicit functionRequirements(vessa9_emitter* emitter) : owner(emitter) {}

  // Enters the lower-cased name with its type name unless it is already
  // present: the first declaration of a name fixes its type.
  void addName(std::string_view name, std::string_view typeName);
  bool hasName(std::string_view name) const;

  vessa9_emitter* owner;
  int32_t frameNeeds = 0;
  int32_t maxStack = 0;
  int32_t nestedBlocks = 0;
  int32_t stackDepth = 0;
  int32_t paramsUses = 0;
  // The local that params names in the block being walked: each code block
  // keeps its own argument list, and a loop compiled in place reads that of
  // the function it is compiled into.
  std::string paramsLocal = sTagLParams;
  // Whether params there is the walked function's own (paramsUses counts
  // those uses, which make its prologue fill the local).
  bool ownParams = true;
  bool inNestedBlock = false;
  bool implicitLocals = false;
  // Lower-cased name and type name ("" untyped), in the order entered.
  std::vector<std::pair<std::string, std::string>> names;
  std::unordered_map<std::string, size_t> nameIndex;

  void raise(int32_t n) {
    stackDepth += n;
    if (stackDepth > maxStack) maxStack = stackDepth;
  }
  void lower(int32_t n) { stackDepth -= n; }
};

class vessa9_emitter : public expr::NoticeTracker {
 public:
  // Flags word of the builder state.
  enum : uint32_t {
    kAutoCollectBody = 0x1,
    kClosed = 0x2,
    kCaptureBody = 0x4,
    kFrameless = 0x8,
    kOnCreate = 0x10,
    kReturnContext = 0x20,
    kYieldContext = 0x40,
    kReturnHome = 0x80,
    kYieldHomeContext = 0x100,
    kFinalStatement = 0x200,
    kHandlerBody = 0x400,
    kNoHome = 0x800,
    // The pieces of a compiled source's own body, outside its loops, code
    // blocks and methods: each runs once for each run of the source.
    kSourceBody = 0x1000,
    kCallContextBits = 0x20 | 0x40 | 0x80 | 0x100 | 0x200,
  };

  // The state of the function being generated. A code block used as a value
  // gets a copy with a current function and an instruction builder of its own.
  struct functionBuilderData {
    explicit functionBuilderData(vessa9_runtime* rt, llvm::LLVMContext& c)
        : runtime(rt), builder(std::make_unique<llvm::IRBuilder<>>(c)) {}
    functionBuilderData(const functionBuilderData& other);
    ~functionBuilderData() = default;

    vessa9_runtime* runtime;
    llvm::Function* head = nullptr;
    llvm::Function* current = nullptr;  // null once the last path is closed
    std::unique_ptr<llvm::IRBuilder<>> builder;
    llvm::Constant* sourceFile = nullptr;  // UTF-16 text of the source path
    expr::gcstring sourceName;             // the same path as the tree holds it
    std::vector<std::pair<tag*, tag*>> slots;  // (name, type) per local slot
    std::unordered_map<tag*, int32_t> slotIndex;
    uint32_t flags = 0;
    llvm::Value* cachedPool = nullptr;  // the "pool" load of the current function
    // The unit the method is generated under, which its nested definitions
    // inherit; owned by the caller of the outermost createFunction, or by
    // that call when it was given none.
    const vessa9_compile_unit* debugScope = nullptr;
    // The frame a method's entry lays out itself, and its method's end
    // keeps itself; zero size when the runtime makes and ends it (and in a
    // code block's copy, whose frame is the block's own).
    struct {
      uint32_t size = 0;
      uint32_t localCount = 0;
    } ownFrame;
    // The call whose completion comes next, when its site gets a cache: its
    // argument count (-1: no cache), whether it is a member call, and the
    // word of its last argument when that word is still at hand (else null,
    // and the site reads it back from the dispatch parameters).
    struct {
      int32_t args = -1;
      bool member = false;
      llvm::Value* last = nullptr;
      // The cache an accessor site made and read before the call was noted,
      // or null for a new one.
      llvm::GlobalVariable* cache = nullptr;
      // Whether the cache is tested out of line, for a call that its inline
      // roads leave only rarely.
      bool outOfLine = false;
    } site;
    // The cache emitAccessorSite made, handed to the next noted call.
    llvm::GlobalVariable* accessorCache = nullptr;
    // The last argument emitCallParameters stored straight into the dispatch
    // parameters, and the call it belongs to.
    struct {
      const expr::invoke_t* call = nullptr;
      llvm::Value* value = nullptr;
    } lastArgument;
    // The pair(a, b) call whose arguments are already in the dispatch
    // parameters, as the insertion of a pair made at its site left them.
    const expr::invoke_t* pairGiven = nullptr;
    // The code block whose arguments this function reads from frame slots
    // (its number, see blockParamsOf), or -1 when params is the staticarray
    // in the params local.
    int32_t paramSlots = -1;
    // The method's first statement when the head tried its early return
    // before making the frame, and whether the try found its condition
    // false (an i1 of the head), until the statement is built.
    struct {
      const expr::conditional_t* node = nullptr;
      llvm::Value* known = nullptr;
    } early;
    // The local holding the staticarray params reads (see
    // functionRequirements::paramsLocal).
    std::string paramsLocal = sTagLParams;

    int32_t slotOf(tag* name) const {
      auto it = slotIndex.find(name);
      return it == slotIndex.end() ? -1 : it->second;
    }
  };
  using fbd = functionBuilderData;

  // Builds into the module, whose context must not be used by another thread
  // meanwhile; the caller holds the runtime's engine lock when the module is
  // meant for the JIT. The debug flag starts as the runtime's switch.
  vessa9_emitter(vessa9_runtime* runtime, llvm::Module* module);
  // A generator for a file the including one compiles into its module: the
  // same runtime, module and globals (so one module initialiser fills them),
  // its own notices and the default settings.
  explicit vessa9_emitter(vessa9_emitter& including);
  ~vessa9_emitter();
  vessa9_emitter(const vessa9_emitter&) = delete;
  vessa9_emitter& operator=(const vessa9_emitter&) = delete;

  bool debugFlag = false;
  int32_t optimisationLevel = 2;
  // A failing compile-time include prints its message and ends the process
  // (the command-line compiler); otherwise it is an error notice of this
  // compilation at the include, so that a program compiling at run time
  // goes on.
  bool includeFailureEndsProcess = false;
  // Each compile-time include prints "Sys Library: <path>" on standard
  // output. Off for a compilation that stands for the command-line compiler
  // inside the running program (the in-process driver), whose output must be
  // the compiled program's.
  bool traceIncludes = true;
  // Every code block the unit makes is counted into the module's live
  // count (kLiveBlocksSymbol) through prim_count_block, and its frames'
  // source path and locals' names point at lasting texts: for a unit whose
  // code is given back once no run of it and none of its blocks is left.
  // Compile-time includes do not count, so a unit including one keeps its
  // code.
  bool countBlocks = false;
  // The pieces of the entry's own body (kSourceBody) are marked optnone and
  // noinline, so that the back end selects their code the quick way and
  // skips its machine-code optimisations over them. The JIT sets it: a
  // script or a page waits for its compile before its first run, and most
  // of that went to the optimising back end over code that each run goes
  // through once and that mostly calls into the runtime (a script of 300
  // statements took 1.1 s, 0.9 s so; a page of 600 blocks 5.2 s, 3.7 s).
  // Loops, blocks and methods keep it. The IR passes of completeFunction
  // still run over every piece.
  bool leaveSourceBodyUnoptimised = false;
  static constexpr const char* kLiveBlocksSymbol = "vessa9.live_blocks";

  llvm::Module& module() { return *module_; }
  const vessa9_codegen_types& types() const { return types_; }
  vessa9_emitter_globals& globals() { return globals_; }

  // A new unit for the source path, owned by the caller.
  static std::unique_ptr<vessa9_compile_unit> getCompilationUnit(const std::string& path);
  // The head function of the list compiled as a method under the unit, or
  // null after errors. The unit must outlive the call; without one, a unit
  // for the list's source path is made for the call and dropped after it.
  llvm::Function* createFunction(expr::expressionlist_t* list, const vessa9_compile_unit* unit = nullptr,
                                 uint32_t flags = 0);
  // The root of a source text as the module's entry: its head function under
  // the given external name (a vessa9_func), or null after errors. The unit
  // is handed to createFunction.
  llvm::Function* compileEntry(expr::expressionlist_t* root, const std::string& entryName,
                               const vessa9_compile_unit* unit = nullptr);

  // ---- frames and pieces (vessa9_emitter.cpp)
  // Runs the per-function passes on a finished piece; waits while the piece
  // is held (a conditional still building its arms into it).
  void completeFunction(llvm::Function* f, int32_t level);
  void setBuilderFunction(fbd& d, llvm::Function* f, const Position& at);
  // Marks f, a piece d is building, as leaveSourceBodyUnoptimised asks.
  void markSourceBodyPiece(const fbd& d, llvm::Function* f);
  llvm::Function* makeSubFunction(fbd& d, const char* suffix);
  llvm::Value* getPool(fbd& d);
  llvm::Value* getPoolLoad(fbd& d, bool cached = true);
  // Ends the current path: continues with next at once, as a guaranteed
  // tail call, where the trampoline would only call it; the stack does not
  // grow.
  void emitTailContinue(fbd& d, llvm::Value* next);
  // An 8-byte load made atomic with acquire order: dispatcher fields and
  // call-site entries are republished while other threads read them.
  static llvm::Value* acquire(llvm::LoadInst* load);
  // ---- call-site caches (vessa9_emitter_sites.cpp)
  // Gives the next completion's call a cache of its own (no more than
  // kCallSiteGuards arguments); `args` is the call's argument count.
  void noteCallSite(fbd& d, const expr::invoke_t* call, int32_t args, bool member);
  // The continuation the pending call goes on with: the cached method head
  // on a hit, else what the dispatcher answers; without a noted site, the
  // dispatcher's answer.
  llvm::Value* emitCallContinuation(fbd& d, llvm::Value* dispatcher);
  // That continuation for a site of count arguments, with the word of the
  // last argument when it is at hand (else null).
  llvm::Value* emitSiteTest(fbd& d, int32_t count, bool member, llvm::Value* last, llvm::Value* cache,
                            llvm::Value* dispatcher);
  // The module's function of that test for sites tested out of line, the
  // arguments read from the dispatch parameters: ptr(thread slot, cache,
  // dispatcher), the continuation.
  llvm::Function* sharedSiteTest(int32_t args, bool member);
  // A new call site's cache, a global of the module on its unfilled entry.
  llvm::GlobalVariable* makeCallSiteCache();
  // The member a call on self of no argument reads, or of one (argument)
  // writes, in place while the cache that the call's site will keep (made
  // here) holds a data member's own accessor for self's type: that value,
  // good in the block `answered`; generation goes on, to dispatch the call,
  // in the block where it did not hold.
  llvm::Value* emitAccessorSite(fbd& d, llvm::Value* self, llvm::Value* argument, llvm::BasicBlock*& answered);
  // What a completion that hands the call on tail-calls: the dispatcher
  // itself, or with a noted site the continuation above.
  llvm::Value* emitCallTail(fbd& d, llvm::Value* dispatcher);
  // Continues with a continuation a primitive answered, when it is not
  // null, from the block named `out`; generation goes on in the block named
  // `goOn`.
  void emitContinueUnlessNull(fbd& d, llvm::Value* next, const char* out, const char* goOn);
  // Completes the current function and leaves no current one.
  void closeCurrent(fbd& d);
  // Ends the two open blocks in a new join block, where the builder is left,
  // and answers the value each brought.
  llvm::PHINode* joinTwo(fbd& d, llvm::Value* first, llvm::BasicBlock* firstEnd, llvm::Value* second,
                         llvm::BasicBlock* secondEnd, const char* name);
  // ---- resume points (vessa9_emitter_resume.cpp)
  // A new block of the current function, left open, that `entry`, a
  // function of its own, enters again: what a call made from the middle of
  // the function continues with. The builder stays where it was. Code after
  // the resumed block may use no value made before it other than the
  // function's thread load (cachedPool). Without putsEntryBack the resumed
  // block leaves the mark in the frame's entry for the caller to replace.
  llvm::BasicBlock* makeResumePoint(fbd& d, llvm::Function*& entry, bool putsEntryBack = true);
  // The block after the current function's thread load, where the function
  // begins when no mark is found: a branch to it goes round the function
  // again without entering it anew.
  llvm::BasicBlock* functionBody(fbd& d);
  llvm::Value* loadFrame(fbd& d);
  void addCallDebugInfo(fbd& d, const Position& at);
  void callDbgStopPoint(fbd& d, const Position& at, uint32_t kind);
  // The thread's interrupts word (runtime/threads/vessa9_slices.h), read
  // anew each time.
  llvm::Value* loadInterrupts(fbd& d);
  // A method head's test of that word: while it is clear generation goes on
  // in line; where it is set the runtime yields the worker, the thread
  // resuming at `resume` (a piece entered as if anew), or raises the end
  // asked of the thread. A loop's round tests it with its own restart
  // (vessa9_emitter_loops.cpp).
  void emitSliceCheck(fbd& d, llvm::Function* resume);
  // Field access by record description, tagged with the field's alias class.
  llvm::Value* fieldAddress(fbd& d, FieldId field, llvm::Value* record);
  llvm::Value* loadField(fbd& d, FieldId field, llvm::Value* record, const char* name = "");
  void storeField(fbd& d, FieldId field, llvm::Value* record, llvm::Value* value);
  // A value word in an operand stack slot, a local slot or a staticarray
  // element; nothing else may be reached through these.
  llvm::Value* loadValue(fbd& d, llvm::Value* address, const char* name = "");
  void storeValue(fbd& d, llvm::Value* value, llvm::Value* address);
  // Returns the failure continuation from the current function at once.
  void emitFailure(fbd& d, int32_t code, const std::u16string& message);
  void error(const char* message, const Position& at);
  void error(const std::string& message, const Position& at) { error(message.c_str(), at); }
  tag* tagOf(std::string_view name);
  llvm::Value* constantWord(uint64_t word);
  value_info_t voidValue(fbd& d);
  value_info_t noValue();

  // ---- boxing (vessa9_emitter_boxing.cpp)
  value_info_t makeProteanInt(fbd& d, llvm::Value* v, bool checkRange = true, bool isSigned = true);
  value_info_t makeProteanFP(fbd& d, llvm::Value* x);
  value_info_t makeProteanPtr(fbd& d, llvm::Value* p);
  llvm::Value* getProteanPtr(fbd& d, llvm::Value* w);
  llvm::Value* emitGetInt64(fbd& d, llvm::Value* w);
  // emitGetInt64 for a word that need not be an inline integer: an order answer.
  llvm::Value* emitOrderInt64(fbd& d, llvm::Value* w);
  llvm::Value* emitGetDouble(fbd& d, llvm::Value* w);
  llvm::Value* emitGetTypePtr(fbd& d, llvm::Value* w);
  // The type record in the header of an object's word.
  llvm::Value* emitObjectType(fbd& d, llvm::Value* w);
  static void emitProtTypeSelect(llvm::IRBuilder<>& b, llvm::Value* w, llvm::BasicBlock* decimalBlock,
                                 llvm::BasicBlock* integerBlock, llvm::BasicBlock* objectBlock);
  value_info_t emitCondTrueOrFalse(fbd& d, llvm::Value* truth);
  value_info_t buildConst(fbd& d, expr::expression_t* node);
  value_info_t buildStaticArray(fbd& d);
  llvm::Value* loadPrototype(fbd& d, tag* t);
  llvm::Value* loadTag(fbd& d, tag* t);
  llvm::Value* textPointer(const std::u16string& text);
  // A string literal's text as a string holds it: UTF-16, in form NFC.
  static std::u16string literalText(const expr::string_t* n);
  // The code points a string literal evaluates to, as a constant, with their count.
  llvm::Constant* literalCodePoints(llvm::IRBuilder<>& b, const expr::string_t* n, uint32_t& count);
  // Whether the value is true, as an i1: inline integers and the booleans
  // told in line, any other value by the runtime's rule.
  llvm::Value* emitTruth(fbd& d, value_info_t v);

  // ---- operand stack, locals, static arrays (vessa9_emitter_stack.cpp)
  void emitStackPush(fbd& d, llvm::Value* v, llvm::Value* frame = nullptr);
  llvm::Value* emitStackPop(fbd& d, llvm::Value* frame = nullptr);
  llvm::Value* emitStackPeek(fbd& d, int32_t k);
  llvm::Value* emitStackTop(fbd& d) { return emitStackPeek(d, -1); }
  llvm::Value* emitLocalAccess(fbd& d, int32_t slot, llvm::Value* frame = nullptr);
  llvm::Value* emitStaticArraySize(fbd& d, llvm::Value* array);
  llvm::Value* emitStaticArrayAccess(fbd& d, llvm::Value* array, llvm::Value* index);
  void emitStaticArrayAppend(fbd& d, llvm::Value* array, llvm::Value* v);
  llvm::Value* emitAllocStaticArray(fbd& d, llvm::Value* count);
  void emitCopyStaticArray(fbd& d, llvm::Value* source, llvm::Value* destination);
  llvm::Value* emitCopyStaticArray(fbd& d, llvm::Value* source);
  // Appends every value of the source array to the destination, in order.
  void emitAppendEach(fbd& d, llvm::Value* source, llvm::Value* destination);
  llvm::Value* emitAsCopy(fbd& d, tag* t);
  llvm::Value* emitAsCopy(fbd& d, llvm::Value* v);
  // Checked builds: fails the process when n more values would pass the room.
  void emitCapacityCheck(fbd& d, llvm::Value* end, llvm::Value* limit, const char* what);

  // ---- frames (vessa9_emitter_frames.cpp)
  // The frame of a method's entry, with the operand stack and locals it
  // needs, its locals in its own block.
  llvm::Value* emitMethodFrame(fbd& d, uint32_t slots, uint32_t localCount);
  // Offers a method's ended frame back to its thread (prim_cache_capture).
  void emitFrameEnd(fbd& d, llvm::Value* frame);

  // ---- the invocation protocol (vessa9_emitter_invoke.cpp)
  // Moves the top n values of the operand stack into the dispatch parameters;
  // with last, only the top n - 1 are stacked and last is the n-th.
  void emitMoveStackToDispatchParams(fbd& d, int32_t n, llvm::Value* array = nullptr, llvm::Value* last = nullptr);
  void emitValueAndMoveStackToDispatch(fbd& d, llvm::Value* thread, int32_t count, llvm::Value* first);
  llvm::Value* prepareUnboundInvokeFinal(fbd& d, const Position& at, tag* name, llvm::Value* thread,
                                         llvm::Value* givenBlock);
  llvm::Value* prepareTargetInvokeFinal(fbd& d, const Position& at, tag* name, llvm::Value* thread, llvm::Value* self,
                                        llvm::Value* givenBlock, bool inherited);
  value_info_t completeContinuedInvoke(fbd& d, expr::invoke_t* call, llvm::Value* dispatcher, llvm::Function* piece);
  // Where a frame whose last call has returned goes on: the end of the
  // method or block, which hands its caller void.
  llvm::Value* endOfFunctionEntry(fbd& d);
  value_info_t completeFinalInvoke(fbd& d, expr::invoke_t* call, llvm::Value* dispatcher);
  value_info_t completeReturnInvoke(fbd& d, expr::invoke_t* call, llvm::Value* dispatcher);
  value_info_t completeYieldInvoke(fbd& d, expr::invoke_t* call, llvm::Value* dispatcher, bool final,
                                   llvm::Function* piece);
  // Completes the call an operator makes when its operands are not both
  // inline numbers (the builder in that path's block): the call returns
  // into this function at a resume point, where generation goes on with
  // either value; inlineEnd is the open block that computed inlineValue.
  // With answer, the call's value is first made into what it answers.
  value_info_t completeResumedInvoke(fbd& d, llvm::Value* dispatcher, llvm::BasicBlock* inlineEnd,
                                     llvm::Value* inlineValue,
                                     const std::function<llvm::Value*(llvm::Value*)>& answer = {});
  void completeContinuedInvokeShortcut(fbd& d, llvm::Value* v, llvm::Function* piece);
  void completeReturnInvokeShortcut(fbd& d, llvm::Value* v);
  void completeYieldInvokeShortcut(fbd& d, llvm::Value* v, bool final, llvm::Function* piece);
  // Delivers the result of a call that took an inline path as the call's
  // context (callFlags, the flags the call was built under) wants it.
  void completeInvokeShortcut(fbd& d, llvm::Value* result, uint32_t callFlags, llvm::Function* piece);
  value_info_t writeCallContinuation(fbd& d, const Position& at, value_info_t v);
  llvm::Value* currentDispatchType(fbd& d, llvm::Value* thread);
  // Where an inherited call on self dispatches: the parent of the running
  // method's type, or self's own type outside every member method.
  llvm::Value* inheritedDispatchType(fbd& d, llvm::Value* methodType, llvm::Value* self);
  // The frame a return delivers into: the caller's frame, which a method
  // with a frame pops first (a capture body also resets its entry).
  llvm::Value* popToReturnTarget(fbd& d);
  llvm::Value* currentSelf(fbd& d);
  llvm::Value* currentGivenBlock(fbd& d);

  // ---- calls (vessa9_emitter_calls.cpp)
  // method_name(), whose answer is read from the frame it is called from.
  static bool readsCallersFrame(expr::expression_t* value);
  value_info_t buildInvoke(fbd& d, expr::invoke_t* call, llvm::Value* target = nullptr, llvm::Function* piece = nullptr);
  value_info_t buildSpecialInvoke(fbd& d, expr::invoke_t* call);
  value_info_t buildMemberList(fbd& d, expr::memberlist_t* list);
  value_info_t buildVar(fbd& d, expr::var_t* var);
  int32_t emitDispatchParams(fbd& d, expr::expression_t* const* begin, expr::expression_t* const* end);
  llvm::Value* prepareTargetInvoke(fbd& d, expr::invoke_t* call, llvm::Value* target, llvm::Value* parameter,
                                   bool inherited);
  llvm::Value* prepareUnboundInvoke(fbd& d, expr::invoke_t* call);
  // The parameters of a call with at least one into the dispatch parameters,
  // the given block evaluated last; answers the given block's value or null.
  llvm::Value* emitCallParameters(fbd& d, expr::invoke_t* call);
  int32_t emitParamsToStackThenCopyToDispatch(fbd& d, expr::invoke_t* call);

  // ---- core methods made at their call site (vessa9_emitter_core_sites.cpp)
  // pair(a, b) with two positional arguments and no block.
  static bool isPairMaking(expr::invoke_t* call);
  // The runtime's entry that makes a call ->insert(element) or ->get(key)
  // on a map in place, or null for any other call.
  llvm::Function* mapSiteEntry(expr::invoke_t* call) const;
  // Branches on the runtime's answer: to the block answered (returned), where
  // the answer is the call's value, when it is not 0; otherwise leaves the
  // builder in a new block that dispatches the call.
  llvm::BasicBlock* emitCoreSiteTest(fbd& d, llvm::Value* answer);
  // The runtime's answer to a map call at its site, asked only for a
  // receiver whose type is named map (or, for an insert, array): the call's
  // value in the block answered; the builder is left in a new block that
  // dispatches the call.
  llvm::Value* emitMapSite(fbd& d, llvm::Function* site, llvm::Value* target, llvm::Value* argument,
                           llvm::BasicBlock*& answered);
  // Leaves the builder in a new block for a target whose type is named map
  // (or typeName); any other target branches to other.
  void emitMapReceiverTest(fbd& d, llvm::Value* target, llvm::BasicBlock* other, const char* typeName = "map");
  // The join 'text' + value of a call ->get('text' + value) whose value is
  // a plain operand (buildRightOperand's), or null.
  static expr::invoke_t* joinedKey(expr::invoke_t* call);
  // The same for the pair('text' + value, other) of ->insert(pair(...)),
  // other a plain operand too, or null.
  static expr::invoke_t* joinedPairKey(expr::invoke_t* made);
  // Asks the runtime, for a map target, for the value it holds under the
  // join's text, or with inserted (the pair's other value) to insert that
  // value under it, without making the join's string: answers the block
  // where it answered (with answer), and leaves the builder in a new block
  // where the call is to be made as written, the join included.
  llvm::BasicBlock* emitJoinedKeySite(fbd& d, llvm::Value* target, expr::invoke_t* join,
                                      expr::expression_t* inserted, llvm::Value*& answer);
  // The pair(a, b) of a call ->insert(pair(a, b)), or null.
  static expr::invoke_t* insertedPair(expr::invoke_t* call);
  // Evaluates the pair's arguments into the dispatch parameters with target
  // held on the operand stack, then asks the runtime to insert them without
  // the pair: answers the block where it did (target still stacked), null
  // when the path closed; the builder is left in a new block where target is
  // stacked and the pair is to be made (with pairGiven set).
  llvm::BasicBlock* emitPairInsertSite(fbd& d, llvm::Value* target, expr::invoke_t* made);

  // ---- appending a string literal (vessa9_emitter_append.cpp)
  // The literal of a call ->append('text'), or null for any other call.
  static expr::string_t* appendedLiteral(expr::invoke_t* call);
  // Copies the literal's code points into a target that is a string whose
  // append is the native one, then branches to appended; otherwise leaves
  // the builder in a new block that dispatches the call.
  void emitLiteralAppend(fbd& d, expr::string_t* literal, llvm::Value* target, llvm::BasicBlock* appended);

  // ---- inline arithmetic and comparison (vessa9_emitter_math.cpp)
  using incoming_list = std::vector<std::pair<llvm::Value*, llvm::BasicBlock*>>;
  // With signOnly, a comparison of two inline integers answers -1, 0 or 1
  // instead of their difference (the comparison operators read only the sign).
  // Without numeric (an operand is known to be no number) only a string's
  // join is tried in line.
  void emitShortcutMath(fbd& d, llvm::BasicBlock* destination, tag* op, llvm::Value* lhs, llvm::Value* rhs,
                        expr::invoke_t* call, incoming_list& incoming, bool signOnly = false, bool numeric = true);
  // The roads of two inline integers or decimals: answers the block where
  // any other pair goes on.
  llvm::BasicBlock* emitInlineNumberMath(fbd& d, llvm::BasicBlock* destination, tag* op, llvm::Value* lhs,
                                         llvm::Value* rhs, expr::invoke_t* call, incoming_list& incoming,
                                         bool signOnly);
  static bool isShortcutOperator(std::string_view name);
  // The arithmetic operator kind (prim_safe_math_op's) on two integers of 64
  // bits, inline or compact heap ones of the built-in type, computed in
  // place while integer's operator is the native: the result into incoming
  // (inline when it fits), the builder left where either operand is another
  // object or the operation needs the runtime.
  void emitCompactIntegerMath(fbd& d, llvm::BasicBlock* destination, uint8_t kind, llvm::Value* lhs, llvm::Value* rhs,
                              incoming_list& incoming);
  // The module's function of the arithmetic operator kind's roads for other
  // than inline numbers, protean(thread slot, lhs, rhs): compact heap
  // integers computed in place, a string's join (for +) and other heap
  // integers in the runtime; 0 when none made the result.
  llvm::Function* heapOperandRoads(uint8_t kind);
  // Whether the word is an integer of 64 bits, inline or a compact heap one
  // of the built-in type (an i1), and its value, read without branches.
  struct integer64_read {
    llvm::Value* isInteger;
    llvm::Value* value;
  };
  integer64_read emitInteger64Read(fbd& d, llvm::Value* w, const char* name);
  // Whether integer's operator of the kind is the native in the present
  // generation (an i1); the runtime's facts that compiled code reads.
  llvm::Value* emitIntegerOperatorIsNative(fbd& d, uint8_t kind);
  llvm::Value* integerOperatorFacts();
  // The operands of a binary operator, the left one evaluated already. The
  // left one waits on the operand stack while the right one is evaluated,
  // unless the right one neither calls out nor allocates: a local, or a
  // literal that is no object.
  struct binary_operands {
    llvm::Value* left;
    value_info_t right;
    bool stacked;
  };
  binary_operands buildRightOperand(fbd& d, llvm::Value* left, expr::expression_t* right);
  // An operand that neither calls out nor allocates: a local, or a literal
  // that is no object.
  static bool isPlainOperand(expr::expression_t* e);
  // The left operand, off the operand stack when it waited there.
  llvm::Value* takeLeftOperand(fbd& d, const binary_operands& operands);
  // The join of a string literal and the right side of 'text' + value,
  // made without a string for the literal while string's + is the core's:
  // the open block that holds it and its value. Otherwise the literal is
  // made after the right side, and the operands are answered for the
  // operator's general road from a new open block.
  struct literal_join {
    llvm::BasicBlock* joined;
    llvm::Value* value;
    binary_operands operands;
  };
  literal_join emitLiteralJoin(fbd& d, expr::string_t* literal, expr::expression_t* right);

  // ---- method records and definitions (vessa9_emitter_methods.cpp)
  static bool hasKeywordParams(const expr::signature_t* signature);
  llvm::Function* buildBoundHead(llvm::Function* body, llvm::GlobalVariable* cell);
  llvm::GlobalVariable* buildCompiledMethodRep(fbd& d, expr::signature_t* signature, llvm::Function* body,
                                               llvm::Constant* next);
  void buildDefineMethod(fbd& d, expr::signature_t* signature, llvm::Function* body);
  void buildDefineMethod(fbd& d, expr::expressionlist_t* list);
  value_info_t buildVarDecl(fbd& d, expr::var_decl_t* node);
  // Stores the position, calls the registration primitive with the record
  // and the comment, and returns its failure continuation when it answers one.
  void emitRegistrationStep(fbd& d, llvm::Function* primitive, llvm::Constant* record, expr::doccomment_t* comment,
                            const Position& at);

  // ---- type and trait definitions (vessa9_emitter_types.cpp)
  void buildDefineType(fbd& d, expr::workingtype_t* type);
  void buildDefineTrait(fbd& d, expr::workingtrait_t* trait);
  // Continues in a new piece once the named type or trait exists, loading
  // it on demand.
  void emitLoadSymbolStep(fbd& d, tag* name, const Position& at);
  llvm::Constant* buildDataDefault(fbd& d, expr::expression_t* value);
  // Body-less method records and their registration, owned by the type or trait.
  void defineRequirements(fbd& d, const expr::gcvector<expr::signature_t*>& requirements, expr::tagname_t* owner);
  // The UTF-16 text constant, or a null pointer for "".
  llvm::Constant* textOrNull(std::string_view text);

  // ---- foreign calls (vessa9_emitter_ffi.cpp)
  value_info_t buildFFI(fbd& d, expr::invoke_t* call);
  // sys_library("path"): the file compiled into this module as a body of its
  // own, which runs at the call.
  value_info_t buildSysLibrary(fbd& d, const std::string& path, const Position& at);

  // ---- assembly and object output (vessa9_emitter_output.cpp)
  // Writes the module through a temporary file renamed over the output on
  // success; answers "" or why nothing was written. The path gets ".s" or
  // ".o" unless its extension already is that, in any case.
  static std::string emitAssemblyOrObject(llvm::Module& module, bool asAssembly, const std::string& path,
                                          llvm::TargetMachine& target);
  static std::string outputPathFor(const std::string& path, bool asAssembly);
  // Whether a file of that name is one of the temporaries the output file
  // named outputName is written through.
  static bool isTemporaryName(const std::string& outputName, const std::string& name);

  // ---- locals and typed stores (vessa9_emitter_locals.cpp)
  static expr::visit_result local_hunter(expr::expression_t* node, void* requirements);
  void getFunctionStorageRequirements(expr::expressionlist_t* list, functionRequirements& r);
  void checkLocalValueSanity(std::string_view name, std::string_view type, expr::expression_t* value,
                             const Position& at);
  value_info_t buildLocal(fbd& d, expr::local_t* node);
  value_info_t buildLocalDecl(fbd& d, expr::local_decl_t* node);
  value_info_t buildAssign(fbd& d, expr::assign_t* node);
  void emitTypeConstrainedStore(fbd& d, tag* type, llvm::Value* v, llvm::Value* slotAddress, const Position& at);

  // ---- expressions, code blocks, operators (vessa9_emitter_expr.cpp)
  value_info_t buildExpr(fbd& d, expr::expression_t* node);
  value_info_t buildCaptureBlock(fbd& d, expr::expressionlist_t* list);
  // The builder flags a code block's body is generated under.
  static uint32_t blockFlagsOf(const expr::expressionlist_t* list);
  // A new code block's capture sharing the current frame's locals, self,
  // given block and home (unless blockFlags has kNoHome), with room for the
  // operand stack and nested blocks; its entries are left to the caller.
  llvm::Value* emitBlockCapture(fbd& d, uint32_t blockFlags, int32_t stack, int32_t blocks);
  value_info_t buildMethodValue(fbd& d, expr::expressionlist_t* list);
  value_info_t buildOp(fbd& d, expr::op_t* node);
  value_info_t buildComparison(fbd& d, expr::op_t* node);
  // Whether lhs->onCompare(rhs), a continued call, answers an order that
  // stands to 0 as the predicate says; two inline integers are compared
  // without the call. Generation goes on in the current function; null
  // when there is none.
  // The predicate that orders an answer of onCompare against 0 for a
  // comparison operator's token, and the words of two inline integers
  // against each other; none for any other token.
  static std::optional<llvm::CmpInst::Predicate> comparisonPredicate(int32_t token);
  llvm::Value* emitOrderTest(fbd& d, expr::invoke_t* call, llvm::Value* lhs, expr::expression_t* rhs,
                             llvm::CmpInst::Predicate predicate);
  value_info_t buildMatch(fbd& d, expr::match_t* node);
  value_info_t buildCompoundAssign(fbd& d, expr::op_t* node);
  // buildLogicalAnd (isAnd) and buildLogicalOr: a right operand that would
  // call out is refused with an error, since both join in one function.
  value_info_t buildShortCircuit(fbd& d, value_info_t left, expr::expression_t* right, bool isAnd);

  // ---- a code block's arguments in frame slots (vessa9_emitter_params.cpp)
  // How a code block reads its arguments in its own body: when every use is
  // params->get(literal position) or params->size and no block inside it
  // names params, its prologue copies the size and positions 1 to highest
  // into slots of their own, named by the block's number. Any other block
  // copies the staticarray into a params local of its own, except the body
  // and condition of a loop that may be compiled in place (inPlace), which
  // read the params of the function around them and copy nothing.
  struct block_params_t {
    bool inSlots = false;
    bool inPlace = false;
    int32_t highest = 0;
    int32_t number = 0;
  };
  const block_params_t& blockParamsOf(const expr::expressionlist_t* list);
  // The local names of those slots: position 0 names the size.
  static std::string paramSlotName(int32_t number, int32_t position);
  // The name of the params local of block number.
  static std::string paramsLocalName(int32_t number);
  // Marks the blocks of the call, when it is a loop that may be compiled in
  // place, as inPlace; the storage walk calls it before it meets them.
  void noteLoopBlocks(expr::invoke_t* call);
  // The block's prologue: the thread's dispatch parameters into the slots,
  // void for a position the call did not fill.
  void emitParamSlots(fbd& d, const block_params_t& p);
  // params->get(n) or params->size read from the slots when the call is such
  // a read in a block whose arguments are in slots; null type otherwise.
  value_info_t buildParamSlotRead(fbd& d, expr::invoke_t* call);
  // The position that a call reads of params, as the slots name it (0 for
  // its size), or -1 when the call is no such read.
  static int32_t paramSlotPositionOf(const expr::invoke_t* call);

  // ---- a code block's lean entry (vessa9_emitter_leaf.cpp)
  // The lean entry (capture->leaf) of block, a code block whose arguments
  // are in slots and whose body only declares or assigns untyped locals (its
  // own or its method's) and, without a home, may end by returning a value:
  // values made of its first argument, those locals and inline integer
  // literals by the five arithmetic operators and the comparisons. It makes
  // the general body's stores and answers its value (void when the body
  // ends in a store) while every operand is an integer of 64 bits, inline or
  // compact, and every result stays inline, save the last store's, which
  // may be a compact integer; 0 otherwise, having stored nothing. Null for
  // any other block; block is the body's builder data, its slots laid out.
  llvm::Function* emitLeafEntry(fbd& block, expr::expressionlist_t* list, llvm::Function* piece);

  // ---- loops compiled into their method (vessa9_emitter_loops.cpp)
  // A loop whose body is a code block that this method owns: the body's
  // capture, made once per loop, tests the condition at the top of every
  // round and goes round again itself, under a loop frame of the runtime as
  // every loop has. start and step give the counter loop_count reads when
  // they are known here (0 when only the run knows them).
  struct native_loop_t {
    enum kind_t { kWhile, kSysWhile, kCounted, kIterate };
    kind_t kind;
    expr::invoke_t* call;                    // the general form
    expr::expressionlist_t* body;            // the code block run each round
    expr::expressionlist_t* conditionBlock;  // the block a while's general form invokes
    expr::expression_t* condition;           // the value it returns; null for a counted loop
    int64_t start = 1;
    int64_t step = 1;
    expr::local_t* element = nullptr;        // iterate's local for each element; null for loop_value
  };
  // The call as such a loop: body->invokeWhile({return condition}),
  // sys_while({return condition}) => body, loop(...) => body or
  // sys_iterate(collection, {#local = params->get(1)}) => body (or its
  // loop_value form), over
  // literal blocks that nothing can take hold of.
  static bool asNativeLoop(expr::invoke_t* call, native_loop_t& loop);
  // The loop, taking the general form's call instead whenever the method it
  // names (capture->invokeWhile, sys_while, loop) is no longer the runtime's
  // or core library's own, or, for loop, its bounds are not inline integers.
  value_info_t buildNativeLoop(fbd& d, const native_loop_t& loop);
  // The local iterate's element goes to, or -1 (loop_value's form, or an
  // undeclared local); whether a local takes any value without a check.
  int32_t iterateElementSlot(fbd& d, const native_loop_t& loop);
  bool isUntypedSlot(fbd& d, int32_t slot);
  // Whether the walk may defer making each element until something could see
  // it: the body can reach the element only through the calls it makes.
  bool defersElement(fbd& d, const native_loop_t& loop);
  // Makes a deferred element before each call of the loop's pieces that
  // could see it.
  void settleElementBeforeCalls(const std::vector<llvm::Function*>& pieces);
  // The start of an iterate pass, once count passed bound: its element read
  // and assigned, then the round; when the runtime asks, the element is
  // stored before loop_value is set to it.
  void emitIterateElement(fbd& d, const native_loop_t& loop, llvm::Function* round, llvm::Value* count,
                          llvm::Value* bound);
  // Adds the loop frame's step to its counter, as the runtime's loop driver
  // counts a round; start and step are the loop's own.
  void emitNextRound(fbd& d, llvm::Value* loopFrame, int64_t start, int64_t step);
  // Slot i of a loop frame's three (loop_slot_*), read under the loop slots'
  // own alias class, which every access to them and to a walk's state
  // shares.
  llvm::LoadInst* loadLoopSlot(fbd& d, llvm::Value* loopFrame, int32_t i, const char* name);
  // Tests the condition, or a counted loop's counter against its bound: a
  // pass goes on with the round, any other leaves the loop. Completes the path.
  void emitLoopTest(fbd& d, const native_loop_t& loop, llvm::Function* round);
  // loop_count, called bare: read in place from the nearest loop frame while
  // loop_count is the core library's and that frame is the current frame's
  // continuation, called otherwise. The call's value goes on in this function.
  static bool isLoopCount(const expr::invoke_t* call);
  value_info_t buildLoopCount(fbd& d, expr::invoke_t* call);

  // ---- conditionals, returns, bodies (vessa9_emitter_cond.cpp)
  value_info_t buildConditional(fbd& d, expr::conditional_t* node);
  value_info_t buildReturn(fbd& d, expr::return_t* node);
  value_info_t emitYieldResumeValue(fbd& d, const char* joinName, bool copyArray);
  void emitExpressionListBody(fbd& d, expr::expressionlist_t* list);
  // The statements of a body in order; with lastIsFinal a call or return
  // that ends the list completes the body itself. Answers whether the path
  // is still open after the last statement. With mayPart, the statements
  // after one that leaves the function longer than kPieceBlocks blocks go
  // on in a piece of their own.
  bool emitStatements(fbd& d, expr::expressionlist_t* list, bool lastIsFinal, bool mayPart = false);
  // The code generator's time grows faster than a function's length (a
  // page of 200 lines of joins, one function, took 8 s): a body's
  // statements go on in a new piece past this many blocks.
  static constexpr size_t kPieceBlocks = 256;
  // Ends the function with a jump to a new piece, which the builder then
  // fills, as a call statement's continuation does.
  void continueInNewPiece(fbd& d, const Position& position);
  void emitExpressionListBodyAutoCollect(fbd& d, expr::expressionlist_t* list) { emitExpressionListBody(d, list); }

 private:
  // The head of a method, emitted by createFunction: the frame, parameter
  // binding and the local names.
  void emitFunctionHead(fbd& d, expr::expressionlist_t* list, functionRequirements& r);
  // ---- early returns before the frame (vessa9_emitter_early.cpp)
  // The method's first statement when it is `condition ? return value`
  // over its parameters and integer literals, with no parameter that
  // binding would change, and its comparison's predicate; else none.
  struct early_return_t {
    expr::conditional_t* node;
    llvm::CmpInst::Predicate predicate;
  };
  std::optional<early_return_t> earlyReturnOf(const fbd& d, expr::expressionlist_t* list);
  // At the head, before the frame: returns the value without a frame while
  // the arguments are inline integers and the condition holds, and notes
  // the statement in d.early. Emits nothing for any other method.
  void emitEarlyReturn(fbd& d, expr::expressionlist_t* list);
  // At the noted statement, before its condition: branches to the block it
  // answers (to be sent to the false arm) when the head found the condition
  // false, and leaves the builder where the condition is evaluated; null
  // for any other statement.
  llvm::BasicBlock* skipKnownFalseTest(fbd& d, const expr::conditional_t* node);
  void bindRestParameter(fbd& d, llvm::Value* params, int32_t declared, int32_t restSlot);
  // ---- a code block's lean entry (vessa9_emitter_leaf.cpp)
  // What an operand of a lean entry gives: a value word, or a truth (an i1)
  // that a return or a local's store makes a boolean; none when the
  // expression cannot be part of one.
  enum class leaf_shape { none, word, truth };
  leaf_shape leafShapeOf(const fbd& block, expr::expression_t* e);
  // A statement's stores, in order: the local's slot and the value, or an
  // empty list for a statement that is no such store.
  std::vector<std::pair<int32_t, expr::expression_t*>> leafStoresOf(const fbd& block, expr::expression_t* statement);
  bool leafBodyFits(const fbd& block, expr::expressionlist_t* list);
  // What an entry being emitted holds: where it declines, and the stores
  // made so far, which it makes only once nothing can decline any more, so
  // that a declined entry has changed nothing and a later read of such a
  // local reads the value stored.
  struct leaf_emission {
    llvm::BasicBlock* decline;
    std::vector<std::pair<int32_t, llvm::Value*>> stores;
  };
  // The operand's word or truth; a path on which the general body would do
  // anything else branches to decline. With mayAllocate an arithmetic
  // result past the inline range within 64 bits is made a compact integer.
  llvm::Value* emitLeafValue(fbd& d, expr::expression_t* value, leaf_emission& e, bool mayAllocate);
  // The value of an inline integer word, branching to decline for any other.
  llvm::Value* emitLeafInteger(fbd& d, llvm::Value* word, llvm::BasicBlock* decline);
  llvm::Value* emitLeafArithmetic(fbd& d, expr::invoke_t* call, leaf_emission& e, bool mayAllocate);
  int32_t leafSlot(const fbd& block, const expr::gcstring& name);

  vessa9_runtime* runtime_;
  llvm::Module* module_;
  vessa9_codegen_types types_;
  vessa9_emitter_tbaa tbaa_;
  std::unique_ptr<vessa9_emitter_globals> ownGlobals_;  // null when borrowed
  vessa9_emitter_globals& globals_;
  llvm::GlobalVariable* liveBlocks_ = nullptr;  // made with the first counted block
  // The generator whose include this one compiles, and the identity of that
  // file (device, inode): an include of a file already open along this chain
  // is a cycle.
  const vessa9_emitter* including_ = nullptr;
  std::pair<uint64_t, uint64_t> includedFile_{0, 0};
  // Whether this generator's first error is the failure of a file an include
  // inside its own file reached, told once with where it came from, which an
  // including file reports as it is, at every level of the chain.
  bool firstErrorIncluded_ = false;
  struct PassPipeline;
  std::unique_ptr<PassPipeline> passes_;
  // Pieces whose passes wait, with the number of conditionals holding each.
  std::unordered_map<llvm::Function*, int32_t> held_;
  // The resume points of the functions still being built: the entry the
  // current frame had on the function's entry, the last block of the tests
  // for the points' marks, and the block where the function begins.
  struct resume_points {
    llvm::Value* entry = nullptr;
    llvm::BasicBlock* tests = nullptr;
    llvm::BasicBlock* body = nullptr;
  };
  std::unordered_map<llvm::Function*, resume_points> resumes_;
  // Keyed by the blocks' lists, held in traced memory: the collector would
  // otherwise reclaim a list the tree dropped and give its address to a new
  // one, which would then find the old list's entry.
  using list_key = const expr::expressionlist_t*;
  std::unordered_map<list_key, block_params_t, std::hash<list_key>, std::equal_to<list_key>,
                     traceable_allocator<std::pair<const list_key, block_params_t>>>
      blockParams_;
  std::unordered_set<list_key, std::hash<list_key>, std::equal_to<list_key>, traceable_allocator<list_key>>
      inPlaceBlocks_;
};

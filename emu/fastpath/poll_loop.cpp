#include "fastpath/poll_loop.h"

#include <algorithm>
#include <bit>
#include <tuple>

namespace halcyra::emu::thumb {

// ---- The loop's instructions, evaluated ---------------------------------------------------
// A pass on concrete values (does it go round again?) or symbolic ones (how does the branch
// depend on the counter?), of the 16-bit instructions analyse() accepts.

namespace {

constexpr std::uint16_t nop = 0xBF00;
constexpr unsigned N = 8, Z = 4, C = 2, V = 1; // the flags as bits of NZCV

// The flags an ARM condition reads, and whether it holds for flags nzcv.
unsigned flags_read(unsigned cond) {
    switch (cond >> 1) {
    case 0:
        return Z; // EQ NE
    case 1:
        return C; // CS CC
    case 2:
        return N; // MI PL
    case 3:
        return V; // VS VC
    case 4:
        return C | Z; // HI LS
    case 5:
        return N | V; // GE LT
    case 6:
        return N | Z | V; // GT LE
    default:
        return 0; // AL
    }
}

bool holds(unsigned cond, unsigned nzcv) {
    const bool n = nzcv & N, z = nzcv & Z, c = nzcv & C, v = nzcv & V;
    bool r = true;
    switch (cond >> 1) {
    case 0:
        r = z;
        break;
    case 1:
        r = c;
        break;
    case 2:
        r = n;
        break;
    case 3:
        r = v;
        break;
    case 4:
        r = c && !z;
        break;
    case 5:
        r = n == v;
        break;
    case 6:
        r = !z && n == v;
        break;
    default:
        return true;
    }
    return (cond & 1) != 0 ? !r : r;
}

// NZCV of a + b + carry.
unsigned add_flags(std::uint32_t a, std::uint32_t b, bool carry) {
    const std::uint64_t wide_sum = std::uint64_t{a} + b + (carry ? 1 : 0);
    const auto r = static_cast<std::uint32_t>(wide_sum);
    unsigned f = 0;
    f |= (r >> 31) != 0 ? N : 0;
    f |= r == 0 ? Z : 0;
    f |= (wide_sum >> 32) != 0 ? C : 0;
    f |= (((a ^ r) & (b ^ r)) >> 31) != 0 ? V : 0;
    return f;
}

// What a pass of the loop does, for a domain holding values of type Value.
struct Op {
    enum Kind { add, sub, logic, mul, shift_imm, shift_reg, move } kind;
    unsigned d; // destination register, or 16 for none (CMP, CMN, TST)
    unsigned n; // first operand register, or 16 for an immediate
    unsigned m; // second operand register, or 16 for the immediate
    std::uint32_t imm;
    unsigned sets;   // flags written
    unsigned sub_op; // logic: 0 AND, 1 EOR, 2 ORR, 3 BIC, 4 MVN; shifts: 0 LSL, 1 LSR, 2 ASR, 3 ROR
};

constexpr unsigned none = 16;

// Decodes one of the loop's instructions (but the load and the branch).
std::optional<Op> decode(std::uint16_t hw) {
    const unsigned lo = hw & 7, mid = (hw >> 3) & 7, hi = (hw >> 6) & 7;
    if (hw < 0x1800) { // LSL/LSR/ASR Rd, Rm, #imm5
        const unsigned kind = (hw >> 11) & 3, imm = (hw >> 6) & 31;
        if (kind == 0 && imm == 0) {
            return Op{Op::move, lo, mid, none, 0, N | Z, 0};
        }
        return Op{Op::shift_imm, lo, mid, none, imm, N | Z | C, kind};
    }
    if (hw < 0x2000) { // ADDS/SUBS Rd, Rn, Rm or #imm3
        const bool sub = (hw & 0x0200) != 0, immediate = (hw & 0x0400) != 0;
        return Op{sub ? Op::sub : Op::add, lo, mid, immediate ? none : hi, hi, N | Z | C | V, 0};
    }
    if (hw < 0x4000) { // MOVS, CMP, ADDS, SUBS with #imm8
        const unsigned r = (hw >> 8) & 7, imm = hw & 0xFF;
        switch ((hw >> 11) & 3) {
        case 0:
            return Op{Op::move, r, none, none, imm, N | Z, 0};
        case 1:
            return Op{Op::sub, none, r, none, imm, N | Z | C | V, 0};
        case 2:
            return Op{Op::add, r, r, none, imm, N | Z | C | V, 0};
        default:
            return Op{Op::sub, r, r, none, imm, N | Z | C | V, 0};
        }
    }
    if (hw < 0x4400) { // data processing, register
        switch ((hw >> 6) & 0xF) {
        case 0:
            return Op{Op::logic, lo, lo, mid, 0, N | Z, 0}; // ANDS
        case 1:
            return Op{Op::logic, lo, lo, mid, 0, N | Z, 1}; // EORS
        case 2:
            return Op{Op::shift_reg, lo, lo, mid, 0, N | Z | C, 0}; // LSLS
        case 3:
            return Op{Op::shift_reg, lo, lo, mid, 0, N | Z | C, 1}; // LSRS
        case 4:
            return Op{Op::shift_reg, lo, lo, mid, 0, N | Z | C, 2}; // ASRS
        case 7:
            return Op{Op::shift_reg, lo, lo, mid, 0, N | Z | C, 3}; // RORS
        case 8:
            return Op{Op::logic, none, lo, mid, 0, N | Z, 0}; // TST
        case 9:
            return Op{Op::sub, lo, none, mid, 0, N | Z | C | V, 0}; // RSBS #0
        case 10:
            return Op{Op::sub, none, lo, mid, 0, N | Z | C | V, 0}; // CMP
        case 11:
            return Op{Op::add, none, lo, mid, 0, N | Z | C | V, 0}; // CMN
        case 12:
            return Op{Op::logic, lo, lo, mid, 0, N | Z, 2}; // ORRS
        case 13:
            return Op{Op::mul, lo, lo, mid, 0, N | Z, 0}; // MULS
        case 14:
            return Op{Op::logic, lo, lo, mid, 0, N | Z, 3}; // BICS
        case 15:
            return Op{Op::logic, lo, none, mid, 0, N | Z, 4}; // MVNS
        default:
            return std::nullopt; // ADCS, SBCS read C
        }
    }
    if (hw < 0x4700) { // ADD, CMP, MOV with high registers
        const unsigned d = ((hw >> 4) & 8) | lo, m = (hw >> 3) & 15;
        if (d == 15 || m == 15) {
            return std::nullopt; // the PC
        }
        switch ((hw >> 8) & 3) {
        case 0:
            return Op{Op::add, d, d, m, 0, 0, 0};
        case 1:
            return Op{Op::sub, none, d, m, 0, N | Z | C | V, 0};
        default:
            return Op{Op::move, d, m, none, 0, 0, 0};
        }
    }
    if (hw == nop) {
        return Op{Op::move, none, none, none, 0, 0, 0};
    }
    return std::nullopt;
}

// Concrete values: one pass of the loop as the core would run it.
struct Concrete {
    Registers r{};
    unsigned nzcv = 0;

    std::uint32_t get(unsigned reg, std::uint32_t imm) const { return reg == none ? imm : r[reg]; }
    void apply(const Op& op) {
        const std::uint32_t a = get(op.n, op.imm), b = get(op.m, op.imm);
        std::uint32_t result = 0;
        unsigned f = nzcv;
        switch (op.kind) {
        case Op::add:
            result = a + b;
            if (op.sets != 0) {
                f = add_flags(a, b, false);
            }
            break;
        case Op::sub:
            result = a - b;
            if (op.sets != 0) {
                f = add_flags(a, ~b, true);
            }
            break;
        case Op::move:
            result = a;
            break;
        case Op::logic: {
            const std::uint32_t values[] = {a & b, a ^ b, a | b, a & ~b, ~b};
            result = values[op.sub_op];
            break;
        }
        case Op::mul:
            result = a * b;
            break;
        case Op::shift_imm:
        case Op::shift_reg: {
            const unsigned amount = op.kind == Op::shift_imm ? op.imm : (b & 0xFF);
            bool carry = (nzcv & C) != 0;
            result = shift(a, op.sub_op, amount, op.kind == Op::shift_imm, carry);
            f = (f & ~C) | (carry ? C : 0);
            break;
        }
        }
        if ((op.sets & (N | Z)) != 0 && op.kind != Op::add && op.kind != Op::sub) {
            f = (f & ~(N | Z)) | ((result >> 31) != 0 ? N : 0) | (result == 0 ? Z : 0);
        }
        nzcv = f;
        if (op.d != none) {
            r[op.d] = result;
        }
    }

    static std::uint32_t shift(std::uint32_t a, unsigned kind, unsigned amount, bool immediate,
                               bool& carry) {
        if (immediate && kind != 0 && amount == 0) {
            amount = 32; // LSR and ASR #0 mean #32
        }
        if (amount == 0) {
            return a;
        }
        switch (kind) {
        case 0:
            carry = amount <= 32 && ((std::uint64_t{a} << amount) >> 32 & 1) != 0;
            return amount >= 32 ? 0 : a << amount;
        case 1:
            carry = amount <= 32 && ((a >> (amount - 1)) & 1) != 0;
            return amount >= 32 ? 0 : a >> amount;
        case 2: { // arithmetic: the sign fills in from the left
            const bool negative = (a >> 31) != 0;
            if (amount >= 32) {
                carry = negative;
                return negative ? 0xFFFF'FFFFu : 0;
            }
            carry = ((a >> (amount - 1)) & 1) != 0;
            return (a >> amount) | (negative ? ~(0xFFFF'FFFFu >> amount) : 0);
        }
        default: {
            const unsigned k = amount % 32;
            const std::uint32_t result = std::rotr(a, static_cast<int>(k));
            carry = (result >> 31) != 0;
            return result;
        }
        }
    }
};

// Symbolic values: constant, s * v + c for the counter's value v (s = 1 or -1), or unknown.
struct Symbol {
    enum Kind { constant, affine, unknown } kind = constant;
    std::uint32_t c = 0;
    std::uint32_t s = 1;
};

Symbol sum(Symbol a, Symbol b, bool subtract) {
    if (subtract) {
        if (b.kind == Symbol::affine) {
            b.s = 0u - b.s;
        }
        b.c = 0u - b.c;
    }
    if (a.kind == Symbol::unknown || b.kind == Symbol::unknown) {
        return {Symbol::unknown};
    }
    if (a.kind == Symbol::affine && b.kind == Symbol::affine) {
        if (a.s + b.s != 0) {
            return {Symbol::unknown};
        }
        return {Symbol::constant, a.c + b.c, 1};
    }
    const std::uint32_t s = a.kind == Symbol::affine ? a.s : b.s;
    const bool affine = a.kind == Symbol::affine || b.kind == Symbol::affine;
    return {affine ? Symbol::affine : Symbol::constant, a.c + b.c, s};
}

// Which instruction last set each flag: -1 for flags not set in the pass yet.
struct SymbolicFlags {
    std::array<int, 4> from{-1, -1, -1, -1}; // N, Z, C, V
    static unsigned index(unsigned flag) {
        return flag == N ? 0 : flag == Z ? 1 : flag == C ? 2 : 3;
    }
};

} // namespace

std::optional<PollLoop> PollLoop::analyse(std::span<const std::uint8_t> code,
                                          std::uint32_t address) {
    PollLoop loop;
    loop.address_ = address;
    if (code.size() < 4 || code.size() > 2 * loop.code_.size()) {
        return std::nullopt;
    }
    unsigned written = 0, read_first = 0, flags_set = 0, loads = 0;
    const auto reads = [&](unsigned reg) {
        if (reg != none && (written & (1u << reg)) == 0) {
            read_first |= 1u << reg;
        }
    };
    for (std::size_t at = 0; at < code.size(); at += 2) {
        const std::uint16_t hw = halfword(code, at);
        const bool last = at + 2 == code.size();
        if (wide(hw)) {
            return std::nullopt; // 32-bit instructions are not looked into
        }
        loop.code_[loop.count_++] = {hw};
        if ((hw & 0xF800) == 0x6800) { // LDR Rt, [Rn, #imm5]: the counter read
            if (++loads > 1) {
                return std::nullopt;
            }
            loop.base_ = (hw >> 3) & 7;
            loop.offset_ = ((hw >> 6) & 31) * 4;
            reads(loop.base_);
            written |= 1u << (hw & 7);
            continue;
        }
        if (last) {
            // B<cond> or B back to the loop's own start
            std::int32_t displacement = 0;
            unsigned cond = 0xE;
            if ((hw & 0xF000) == 0xD000 && (hw & 0x0E00) != 0x0E00) {
                cond = (hw >> 8) & 0xF;
                displacement = static_cast<std::int8_t>(hw & 0xFF) * 2;
            } else if ((hw & 0xF800) == 0xE000) {
                displacement =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(hw & 0x7FF) << 21) >> 20;
            } else {
                return std::nullopt;
            }
            const std::uint32_t target = address + static_cast<std::uint32_t>(at) + 4 +
                                         static_cast<std::uint32_t>(displacement);
            if (target != address) {
                return std::nullopt;
            }
            if ((flags_read(cond) & ~flags_set) != 0) {
                return std::nullopt; // a flag from an earlier pass
            }
            continue;
        }
        const std::optional<Op> op = decode(hw);
        if (!op) {
            return std::nullopt;
        }
        reads(op->n);
        reads(op->m);
        if (op->kind == Op::shift_imm || op->kind == Op::shift_reg) {
            if ((flags_set & C) == 0 && (op->sets & C) != 0 && op->imm == 0 &&
                op->kind == Op::shift_reg) {
                return std::nullopt; // a shift by 0 keeps a carry from an earlier pass
            }
        }
        if (op->d != none) {
            written |= 1u << op->d;
        }
        flags_set |= op->sets;
    }
    // One load, from an address no instruction changes; every register the loop writes is
    // written before it is read in a pass, so nothing carries over from one pass to the next.
    if (loads != 1 || (written & (1u << loop.base_)) != 0 || (written & read_first) != 0) {
        return std::nullopt;
    }
    return loop;
}

bool PollLoop::again(const Registers& registers, std::uint32_t value) const {
    Concrete pass{registers};
    for (unsigned i = 0; i + 1 < count_; ++i) {
        const std::uint16_t hw = code_[i].hw;
        if ((hw & 0xF800) == 0x6800) {
            pass.r[hw & 7] = value;
        } else if (const std::optional<Op> op = decode(hw)) {
            pass.apply(*op);
        }
    }
    const std::uint16_t branch = code_[count_ - 1].hw;
    const unsigned cond = (branch & 0xF000) == 0xD000 ? (branch >> 8) & 0xF : 0xE;
    return holds(cond, pass.nzcv);
}

namespace {

// The first j >= 0 with y0 + j * d (mod 2^32) inside [a, a + length), if any.
std::optional<std::uint64_t> first_hit(std::uint32_t y0, std::uint32_t d, std::uint32_t a,
                                       std::uint64_t length) {
    const std::uint32_t inside = y0 - a;
    if (inside < length) {
        return 0;
    }
    const std::uint32_t distance = a - y0; // going up
    const std::uint64_t j = (std::uint64_t{distance} + d - 1) / d;
    const std::uint64_t landing = j * d - distance; // past a, on the first lap
    if (landing < length) {
        return j;
    }
    if (length > 4096) {
        return std::nullopt; // would need working out lap by lap; not done
    }
    // A short interval the steps may jump over: solve j * d = t - y0 (mod 2^32) for each t.
    const unsigned twos = static_cast<unsigned>(std::countr_zero(d));
    const std::uint32_t odd = d >> twos;
    std::uint32_t inverse = odd; // Newton's iteration for the inverse of an odd number mod 2^32
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - odd * inverse;
    }
    const std::uint64_t modulus = (std::uint64_t{1} << 32) >> twos;
    std::optional<std::uint64_t> best;
    for (std::uint64_t k = 0; k < length; ++k) {
        const std::uint32_t target = a + static_cast<std::uint32_t>(k) - y0;
        if ((target & ((1u << twos) - 1)) != 0) {
            continue;
        }
        const std::uint64_t j_k = (std::uint64_t{target >> twos} * inverse) % modulus;
        if (!best || j_k < *best) {
            best = j_k;
        }
    }
    return best ? best : std::optional<std::uint64_t>(~std::uint64_t{0});
}

} // namespace

std::optional<PollLoop::Exit> PollLoop::exit(const Registers& registers, std::uint32_t first,
                                             std::uint32_t step) const {
    // One symbolic pass: how the flags the branch reads depend on the counter's value.
    std::array<Symbol, 16> r{};
    for (unsigned i = 0; i < 16; ++i) {
        r[i] = {Symbol::constant, registers[i], 1};
    }
    struct Compare {
        Symbol a, b;
        bool subtract = false;
    };
    // one at most for each instruction; on the stack, as this runs at every wait
    std::array<Compare, std::tuple_size_v<decltype(code_)>> compares{};
    std::size_t compared = 0;
    SymbolicFlags flags;
    for (unsigned i = 0; i + 1 < count_; ++i) {
        const std::uint16_t hw = code_[i].hw;
        if ((hw & 0xF800) == 0x6800) {
            r[hw & 7] = {Symbol::affine, 0, 1};
            continue;
        }
        const Op op = *decode(hw);
        const Symbol a = op.n == none ? Symbol{Symbol::constant, op.imm, 1} : r[op.n];
        const Symbol b = op.m == none ? Symbol{Symbol::constant, op.imm, 1} : r[op.m];
        Symbol result{Symbol::unknown};
        if (op.kind == Op::add || op.kind == Op::sub) {
            result = sum(a, b, op.kind == Op::sub);
        } else if (op.kind == Op::move) {
            result = a;
        } else if (a.kind == Symbol::constant && b.kind == Symbol::constant) {
            Concrete c{};
            c.r[0] = a.c;
            c.r[1] = b.c;
            c.apply(Op{op.kind, 2, 0, 1, op.imm, op.sets, op.sub_op});
            result = {Symbol::constant, c.r[2], 1};
        }
        if (op.sets != 0) {
            const bool arithmetic = op.kind == Op::add || op.kind == Op::sub;
            const int source = arithmetic ? static_cast<int>(compared) : 1000 + static_cast<int>(i);
            if (arithmetic) {
                compares[compared++] = {a, b, op.kind == Op::sub};
            }
            for (const unsigned f : {N, Z, C, V}) {
                if ((op.sets & f) != 0) {
                    flags.from[SymbolicFlags::index(f)] = source;
                }
            }
        }
        if (op.d != none) {
            r[op.d] = result;
        }
    }
    const std::uint16_t branch = code_[count_ - 1].hw;
    const unsigned cond = (branch & 0xF000) == 0xD000 ? (branch >> 8) & 0xF : 0xE;
    if (cond == 0xE) {
        return Exit{true, 0}; // B back: the loop never leaves
    }
    // The flags the condition reads must all come from one add or subtract of the counter's
    // value (s * v + c) and a constant.
    int source = -2;
    for (const unsigned f : {N, Z, C, V}) {
        if ((flags_read(cond) & f) != 0) {
            const int from = flags.from[SymbolicFlags::index(f)];
            if (source != -2 && from != source) {
                return std::nullopt;
            }
            source = from;
        }
    }
    if (source < 0 || source >= static_cast<int>(compared)) {
        // flags of a logic operation: constant only if the operands were
        return again(registers, first) ? std::nullopt : std::optional<Exit>(Exit{false, 0});
    }
    const Compare& cmp = compares[static_cast<std::size_t>(source)];
    const bool a_affine = cmp.a.kind == Symbol::affine, b_affine = cmp.b.kind == Symbol::affine;
    if (cmp.a.kind == Symbol::unknown || cmp.b.kind == Symbol::unknown || a_affine == b_affine) {
        return a_affine || b_affine || cmp.a.kind == Symbol::unknown ||
                       cmp.b.kind == Symbol::unknown
                   ? std::nullopt
                   : std::optional<Exit>(again(registers, first) ? Exit{true, 0} : Exit{false, 0});
    }
    // x = s * v + c moves by s * step a pass; the condition, as a function of x, can only
    // change at a few points, where a flag of x - K, K - x or x + K changes.
    const Symbol x = a_affine ? cmp.a : cmp.b;
    const std::uint32_t k = a_affine ? cmp.b.c : cmp.a.c;
    const auto holds_at = [&](std::uint32_t xv) {
        std::uint32_t lhs = a_affine ? xv : k, rhs = a_affine ? k : xv;
        return holds(cond, cmp.subtract ? add_flags(lhs, ~rhs, true) : add_flags(lhs, rhs, false));
    };
    const std::uint32_t h = 0x8000'0000u;
    std::array<std::uint32_t, 12> points = {k,     k + 1,     k + h, k + h + 1, 0u - k, 1u - k,
                                            h - k, h + 1 - k, 0,     1,         h,      h + 1};
    // Walk upwards: for x moving down, mirror it.
    const bool down = x.s != 1;
    if (down) {
        for (std::uint32_t& p : points) {
            p = 1u - p; // x in [p, next) mirrored is -x in (-next, -p]
        }
    }
    std::sort(points.begin(), points.end());
    const std::size_t distinct =
        static_cast<std::size_t>(std::unique(points.begin(), points.end()) - points.begin());
    const std::uint32_t x0 = x.s * first + x.c;
    const std::uint32_t y0 = down ? 0u - x0 : x0;
    std::optional<std::uint64_t> best;
    for (std::size_t i = 0; i < distinct; ++i) {
        const std::uint32_t from = points[i];
        const std::uint32_t to = points[(i + 1) % distinct];
        const std::uint64_t length = to - from == 0 ? (std::uint64_t{1} << 32) : to - from;
        if (holds_at(down ? 0u - from : from)) {
            continue;
        }
        const std::optional<std::uint64_t> j = first_hit(y0, step, from, length);
        if (!j) {
            return std::nullopt;
        }
        if (!best || *j < *best) {
            best = *j;
        }
    }
    if (!best || *best == ~std::uint64_t{0}) {
        return Exit{true, 0};
    }
    // Checked against a concrete pass on either side of the exit.
    const auto value = [&](std::uint64_t j) {
        return static_cast<std::uint32_t>(first + j * step);
    };
    if (again(registers, value(*best)) || (*best > 0 && !again(registers, value(*best - 1)))) {
        return std::nullopt;
    }
    return Exit{false, *best};
}

} // namespace halcyra::emu::thumb

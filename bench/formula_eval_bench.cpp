// Evaluating a compiled formula of 20 operations, per row of two inputs X and Y, against the same
// expression compiled into C++ and against SQLite computing it per row of a table.
//
// The formula is compiled and stored once, and evaluated per row through evaluate_tree, as the compute
// class's methods evaluate stored formulas; X and Y are numeric constants of the stored tree whose
// values are set from each row before the row is evaluated (a formula without a model reads no cells,
// so this is how a row's values reach it). The counter ns_tree is the tree walk alone (evaluate_node),
// which formulas take when they are not purely numeric. Rows: X = (i mod 1000) / 2 + 1, Y = (i mod 777) / 4 +
// 2, the same in every system. Each benchmark iteration runs every system once over all rows; the counters
// are nanoseconds per row of the fastest pass of each, and the ratios ours / C++ and ours / SQLite (below 1:
// ours is faster). DuckDB's time for the same query comes from bench/formula_eval/run.
//
//   build/bench/formula_eval_bench [--rows=N] (default 10,000,000)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compute_context.h"
#include "formula_compiler.h"
#include "formula_evaluator.h"
#include "formula_repository.h"

namespace {

using Clock = std::chrono::steady_clock;
using voq::compute::ComputeContext;
using voq::compute::FormulaNode;

// 20 operations; the SQL text is the same with x and y for X and Y.
constexpr const char* kExpression =
    "((X + 1.5) * Y - X / (Y + 2)) + X * X - Y * 0.5 + (X - Y) * 2 - (X + Y) / 3 + X * 0.25 - Y / 4 + 7";

long rows_wanted = 10'000'000;

double row_x(long i) {
  return static_cast<double>(i % 1000) / 2 + 1;
}
double row_y(long i) {
  return static_cast<double>(i % 777) / 4 + 2;
}

__attribute__((noinline)) double compiled(double X, double Y) {
  return ((X + 1.5) * Y - X / (Y + 2)) + X * X - Y * 0.5 + (X - Y) * 2 - (X + Y) / 3 + X * 0.25 - Y / 4 + 7;
}

std::string with(const std::string& text, const char* x, const char* y) {
  std::string out;
  for (char c : text) out += c == 'X' ? x : c == 'Y' ? y : std::string(1, c);
  return out;
}

struct Data {
  std::vector<double> x, y;
  sqlite3* db = nullptr;
};

Data& data() {
  static Data d = [] {
    Data d;
    d.x.resize(static_cast<std::size_t>(rows_wanted));
    d.y.resize(static_cast<std::size_t>(rows_wanted));
    for (long i = 0; i < rows_wanted; ++i) {
      d.x[static_cast<std::size_t>(i)] = row_x(i);
      d.y[static_cast<std::size_t>(i)] = row_y(i);
    }
    sqlite3_open(":memory:", &d.db);
    sqlite3_exec(d.db, "CREATE TABLE t(x REAL, y REAL); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d.db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (long i = 0; i < rows_wanted; ++i) {
      sqlite3_bind_double(insert, 1, d.x[static_cast<std::size_t>(i)]);
      sqlite3_bind_double(insert, 2, d.y[static_cast<std::size_t>(i)]);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return d;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void BM_FormulaPerRow(benchmark::State& state) {
  Data& d = data();
  const std::string text = with(kExpression, "1001", "1002");
  ComputeContext ctx;
  const int32_t reference =
      voq::compute::compile_formula(text.data(), static_cast<int32_t>(text.size()), 1, &ctx);
  if (reference == 0) {
    state.SkipWithError(ctx.message.c_str());
    return;
  }
  auto* root = const_cast<FormulaNode*>(voq::compute::stored_formula_tree(reference));
  // The leaves that stand for X and Y.
  std::vector<FormulaNode*> xs, ys;
  voq::compute::walk_tree_in_order(root, [&](FormulaNode* n) {
    if (n->opcode == voq::compute::kOpNumber && n->number == 1001) xs.push_back(n);
    if (n->opcode == voq::compute::kOpNumber && n->number == 1002) ys.push_back(n);
  });
  const std::string sql = "SELECT sum(" + with(kExpression, "x", "y") + ") FROM t";
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(d.db, sql.c_str(), -1, &query, nullptr);
  const long n = rows_wanted;
  double best_ours = std::numeric_limits<double>::max(), best_cpp = best_ours, best_sqlite = best_ours;
  double best_tree = best_ours;
  double sum_ours = 0, sum_cpp = 0, sum_sqlite = 0, sum_tree = 0;
  std::string text_out;
  for (auto _ : state) {
    auto t = Clock::now();
    double sum = 0;
    for (long i = 0; i < n; ++i) {
      for (FormulaNode* leaf : xs) leaf->number = d.x[static_cast<std::size_t>(i)];
      for (FormulaNode* leaf : ys) leaf->number = d.y[static_cast<std::size_t>(i)];
      double value = 0;
      voq::compute::evaluate_tree(reference, &value, &text_out, 0, &ctx);
      sum += value;
    }
    best_ours = std::min(best_ours, seconds_since(t));
    sum_ours = sum;

    t = Clock::now();
    sum = 0;
    for (long i = 0; i < n; ++i) {
      for (FormulaNode* leaf : xs) leaf->number = d.x[static_cast<std::size_t>(i)];
      for (FormulaNode* leaf : ys) leaf->number = d.y[static_cast<std::size_t>(i)];
      sum += voq::compute::evaluate_node(root, &ctx).number;
    }
    best_tree = std::min(best_tree, seconds_since(t));
    sum_tree = sum;

    t = Clock::now();
    sum = 0;
    const voq::compute::FormulaProgram* program = voq::compute::find_stored_formula(reference)->program.get();
    for (long i = 0; i < n; ++i) {
      for (FormulaNode* leaf : xs) leaf->number = d.x[static_cast<std::size_t>(i)];
      for (FormulaNode* leaf : ys) leaf->number = d.y[static_cast<std::size_t>(i)];
      sum += program->run();
    }
    state.counters["ns_program"] = seconds_since(t) * 1e9 / n;

    // Setting the inputs alone, the part of ns_ours that the C++ loop has no counterpart for.
    t = Clock::now();
    for (long i = 0; i < n; ++i) {
      for (FormulaNode* leaf : xs) leaf->number = d.x[static_cast<std::size_t>(i)];
      for (FormulaNode* leaf : ys) leaf->number = d.y[static_cast<std::size_t>(i)];
      benchmark::ClobberMemory();
    }
    state.counters["ns_inputs"] = seconds_since(t) * 1e9 / n;

    t = Clock::now();
    sum = 0;
    for (long i = 0; i < n; ++i)
      sum += compiled(d.x[static_cast<std::size_t>(i)], d.y[static_cast<std::size_t>(i)]);
    benchmark::DoNotOptimize(sum);
    best_cpp = std::min(best_cpp, seconds_since(t));
    sum_cpp = sum;

    t = Clock::now();
    sqlite3_reset(query);
    if (sqlite3_step(query) == SQLITE_ROW) sum_sqlite = sqlite3_column_double(query, 0);
    best_sqlite = std::min(best_sqlite, seconds_since(t));
  }
  sqlite3_finalize(query);
  if (std::fabs(sum_ours - sum_cpp) > 1e-9 * std::fabs(sum_cpp) ||
      std::fabs(sum_tree - sum_cpp) > 1e-9 * std::fabs(sum_cpp) ||
      std::fabs(sum_sqlite - sum_cpp) > 1e-9 * std::fabs(sum_cpp)) {
    state.SkipWithError("the systems disagree");
    return;
  }
  const double per = 1e9 / static_cast<double>(n);
  state.counters["rows"] = static_cast<double>(n);
  state.counters["ns_ours"] = best_ours * per;
  state.counters["ns_cpp"] = best_cpp * per;
  state.counters["ns_tree"] = best_tree * per;
  state.counters["ns_sqlite"] = best_sqlite * per;
  state.counters["ours_vs_cpp"] = best_ours / best_cpp;
  state.counters["ours_vs_sqlite"] = best_ours / best_sqlite;
  state.counters["checksum"] = sum_cpp;
}
BENCHMARK(BM_FormulaPerRow)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      rows_wanted = std::max(1L, std::atol(argv[i] + 7));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Runs SQL files on an in-memory DuckDB and times the measured statements.
//
// node duckdb_run.mjs --threads N --runs R --setup FILE... --timed FILE --check FILE --drop FILE
//                     [--export FILE --export-to CSV] [--temp DIR] [--serve 1]
// Setup files run once (untimed: loading and preparation). Each run then executes the timed file and
// the check file (both inside the measured time) and the drop file (outside it). After the first run
// the export file's SELECT is written to the CSV. Prints one JSON object on stdout; with --serve 1,
// runs one run per "run" line on stdin instead and prints a JSON line for each.
// Statements in a file are separated by a semicolon at the end of a line.
import { DuckDBInstance } from '@duckdb/node-api';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

function parseArgs(argv) {
  const args = { setup: [], runs: 5, threads: 1 };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '').replace(/-/g, '_');
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`missing value after ${argv[i]}`);
    if (key === 'setup') args.setup.push(value);
    else args[key] = value;
  }
  return args;
}

function statements(file) {
  return readFileSync(file, 'utf8').split(/;\s*\n/).map((s) => s.trim()).filter((s) => s.length > 0);
}

const plain = (v) => (typeof v === 'bigint' ? Number(v) : v);

async function runFile(con, file) {
  let last = null;
  for (const sql of statements(file)) last = await con.runAndReadAll(sql);
  return last;
}

const args = parseArgs(process.argv.slice(2));
const instance = await DuckDBInstance.create(':memory:', {
  threads: String(args.threads),
  ...(args.temp ? { temp_directory: args.temp } : {}),
});
const con = await instance.connect();
const version = (await con.runAndReadAll('SELECT version()')).getRows()[0][0];

let t = performance.now();
for (const f of args.setup) await runFile(con, f);
const setupSeconds = (performance.now() - t) / 1000;

// One timed run: wall seconds, the process's CPU seconds (every thread, user and system) and the
// check row. The export follows the first run, outside the measured time.
async function timedRun(run) {
  const cpu0 = process.cpuUsage();
  const t0 = performance.now();
  await runFile(con, args.timed);
  const result = await runFile(con, args.check);
  const seconds = (performance.now() - t0) / 1000;
  const cpu = process.cpuUsage(cpu0);
  const check = result.getRows()[0].map(plain);
  if (run === 0 && args.export) {
    const select = statements(args.export)[0];
    const target = args.export_to.replace(/'/g, "''");
    await con.run(`COPY (${select}) TO '${target}' (FORMAT csv, HEADER true)`);
  }
  await runFile(con, args.drop);
  return { seconds, cpu_seconds: (cpu.user + cpu.system) / 1e6, check };
}

if (args.serve) {
  // Serving: one run per line "run" on stdin, one JSON line per run on stdout, so that the caller
  // can interleave these runs with other systems' runs; "quit" (or the end of stdin) ends.
  console.log(JSON.stringify({ version, threads: Number(args.threads), setup_seconds: setupSeconds }));
  let run = 0;
  for await (const line of createInterface({ input: process.stdin })) {
    if (line.trim() !== 'run') break;
    console.log(JSON.stringify(await timedRun(run++)));
  }
} else {
  const times = [];
  const cpu = [];
  let check = null;
  for (let run = 0; run < Number(args.runs); ++run) {
    const r = await timedRun(run);
    times.push(r.seconds);
    cpu.push(r.cpu_seconds);
    check = r.check;
  }
  console.log(JSON.stringify({ version, threads: Number(args.threads), setup_seconds: setupSeconds, times, cpu, check }));
}

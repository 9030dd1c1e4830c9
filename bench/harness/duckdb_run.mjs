// Runs SQL files on an in-memory DuckDB and times the measured statements.
//
// node duckdb_run.mjs --threads N --runs R --setup FILE... --timed FILE --check FILE --drop FILE
//                     [--export FILE --export-to CSV] [--temp DIR]
// Setup files run once (untimed: loading and preparation). Each run then executes the timed file and
// the check file (both inside the measured time) and the drop file (outside it). After the first run
// the export file's SELECT is written to the CSV. Prints one JSON object on stdout: the wall times
// and the process's CPU times (user + system, every thread) of the measured statements.
// Statements in a file are separated by a semicolon at the end of a line.
import { DuckDBInstance } from '@duckdb/node-api';
import { readFileSync } from 'node:fs';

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

const times = [];
const cpuTimes = [];
let check = null;
for (let run = 0; run < Number(args.runs); ++run) {
  const cpu = process.cpuUsage();
  t = performance.now();
  await runFile(con, args.timed);
  const result = await runFile(con, args.check);
  times.push((performance.now() - t) / 1000);
  const used = process.cpuUsage(cpu);
  cpuTimes.push((used.user + used.system) / 1e6);
  check = result.getRows()[0].map(plain);
  if (run === 0 && args.export) {
    const select = statements(args.export)[0];
    const target = args.export_to.replace(/'/g, "''");
    await con.run(`COPY (${select}) TO '${target}' (FORMAT csv, HEADER true)`);
  }
  await runFile(con, args.drop);
}
console.log(
  JSON.stringify({ version, threads: Number(args.threads), setup_seconds: setupSeconds, times, cpu_times: cpuTimes, check }),
);

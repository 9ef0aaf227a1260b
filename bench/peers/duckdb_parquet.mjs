// DuckDB as the peer of the Parquet benches, loaded from the npm folder that
// scripts/setup fills (its first argument).
//   node duckdb_parquet.mjs <npm folder> write <file> <rows>
//       writes the bench's table with DuckDB's own defaults (row groups of
//       122,880 rows) and zstd pages
//   node duckdb_parquet.mjs <npm folder> read <repetitions> <file>...
//       DuckDB's median time to read each file into a table, with one
//       thread and with 32, as JSON
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [npm, mode, ...rest] = process.argv.slice(2);
const { DuckDBInstance } = createRequire(join(npm, 'package.json'))('@duckdb/node-api');
const db = await DuckDBInstance.create(':memory:');
const c = await db.connect();

if (mode === 'write') {
  const [file, rows] = rest;
  await c.run(`COPY (SELECT
      (i // 6)::UINTEGER AS frame,
      (i * 977 - 5000000)::BIGINT AS cpu_submit_ns,
      CASE WHEN i % 17 = 0 THEN NULL ELSE (i * 7919 % 1000003)::UBIGINT + 18446744073708000000::UBIGINT END AS gpu_submit_ns,
      ['gbuffer', 'vol-ris-initial-sampling', 'taa', 'compositing'][i % 4 + 1] AS name,
      CASE WHEN i % 7 = 0 THEN NULL ELSE ((i % 200) * 0.5)::DOUBLE END AS usage,
      ((i % 64) / 8.0)::FLOAT AS flip,
      CASE WHEN i % 4 = 0 THEN NULL ELSE 'n' || (i % 50000) END AS note
    FROM range(${Number(rows)}) t(i)) TO '${file}' (FORMAT parquet, COMPRESSION zstd)`);
} else if (mode === 'read') {
  const [repetitions, ...files] = rest;
  const out = {};
  for (const file of files) {
    out[file] = {};
    for (const threads of [1, 32]) {
      await c.run(`SET threads = ${threads}`);
      const times = [];
      for (let r = 0; r <= Number(repetitions); ++r) {
        const start = performance.now();
        await c.run(`CREATE OR REPLACE TABLE t AS SELECT * FROM read_parquet('${file}')`);
        if (r > 0) times.push(performance.now() - start);  // the first run warms the page cache
      }
      times.sort((a, b) => a - b);
      out[file][`${threads}`] = times[Math.floor(times.length / 2)];
    }
  }
  process.stdout.write(JSON.stringify(out));
} else {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}

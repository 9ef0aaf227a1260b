// Reads a Parquet file with readers we did not write, for the tests.
//   node read_parquet.mjs duckdb <sql>   rows of a DuckDB query, as JSON
//   node read_parquet.mjs arrow <file>   the footer's Arrow schema as hyparquet
//                                        and apache-arrow decode it, as JSON
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';
import { parquetMetadata } from 'hyparquet';
import { tableFromIPC } from 'apache-arrow';

const [mode, argument] = process.argv.slice(2);

if (mode === 'duckdb') {
  const db = await DuckDBInstance.create(':memory:');
  const connection = await db.connect();
  const reader = await connection.runAndReadAll(argument);
  process.stdout.write(JSON.stringify(reader.getRowObjectsJson()));
} else if (mode === 'arrow') {
  const file = readFileSync(argument);
  const metadata = parquetMetadata(file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength));
  const entry = (metadata.key_value_metadata ?? []).find((kv) => kv.key === 'ARROW:schema');
  const out = { parquet_schema: metadata.schema.map((e) => ({ name: e.name, type: e.type ?? null,
    repetition: e.repetition_type ?? null })), fields: null };
  if (entry) {
    // The footer holds a lone schema message; an end-of-stream marker makes
    // it a complete IPC stream of no batches.
    const message = Buffer.from(entry.value, 'base64');
    const stream = Buffer.concat([message, Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0])]);
    const table = tableFromIPC(stream);
    out.fields = table.schema.fields.map((f) => ({
      name: f.name,
      type: String(f.type),
      nullable: f.nullable,
      dictionary: f.type.dictionary !== undefined,
      metadata: Object.fromEntries(f.metadata),
    }));
  }
  process.stdout.write(JSON.stringify(out));
} else {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}

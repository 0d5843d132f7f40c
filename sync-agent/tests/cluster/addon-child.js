'use strict';
// One device's addon in a process of its own: the addon reads the cloud root and lock
// folder from this process's environment. Requests arrive as JSON lines on stdin
// ({id, op, args}), answers and listener calls leave as JSON lines on stdout. Buffers
// travel as {$b64: "..."}. Ends when stdin closes.
const path = require('node:path');
const addon = require(path.join(__dirname, '..', '..', '..', 'orvo_icloud', 'index.js'));

const encode = (v) =>
  Buffer.isBuffer(v) || v instanceof Uint8Array ? { $b64: Buffer.from(v).toString('base64') } : v;
const decode = (v) => (v && typeof v === 'object' && typeof v.$b64 === 'string' ? Buffer.from(v.$b64, 'base64') : v);
const send = (msg) => process.stdout.write(JSON.stringify(msg) + '\n');

async function handle({ id, op, args }) {
  try {
    let result;
    if (op === 'startQuery' || op === 'watchIdentity') {
      const sub = addon[op](() => send({ event: op, sub }));
      result = sub;
    } else if (op === 'env') {
      result = { XDG_DATA_HOME: process.env.XDG_DATA_HOME, HOME: process.env.HOME };
    } else if (typeof addon[op] === 'function') {
      result = await addon[op](...args.map(decode));
    } else {
      throw new Error(`unknown operation ${op}`);
    }
    send({ id, result: encode(result === undefined ? null : result) });
  } catch (err) {
    send({ id, error: { message: String(err && err.message), code: err && err.code } });
  }
}

// Lines are gathered as buffers and searched only in what arrived, so a request
// carrying a large file costs time in proportion to its size.
let parts = [];
process.stdin.on('data', (chunk) => {
  let start = 0;
  let nl;
  while ((nl = chunk.indexOf(10, start)) >= 0) {
    parts.push(chunk.subarray(start, nl));
    const line = Buffer.concat(parts).toString('utf8');
    parts = [];
    start = nl + 1;
    if (line) handle(JSON.parse(line));
  }
  if (start < chunk.length) parts.push(chunk.subarray(start));
});
process.stdin.on('end', () => process.exit(0));
send({ ready: true });

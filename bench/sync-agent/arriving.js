'use strict';
// Many files written on device 0 while both agents run: how soon device 0's agent knows
// them all "uploaded", against the moment the last of them is on device 1 (Syncthing's own
// transfer, the floor). Prints figures and the ratio; asserts nothing.
//
//   node bench/sync-agent/arriving.js [FILES]     FILES 10000 by default
//
// ORVO_BENCH_CAP_S (default 900) bounds the wait for "uploaded"; when it runs out, the
// count reached and the rate are printed instead. ORVO_SYNC_AGENT picks the agent binary.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Cluster, waitFor } = require('../../sync-agent/tests/cluster/cluster');

const FILES = Number(process.argv[2]) || 10000;
const CAP_S = Number(process.env.ORVO_BENCH_CAP_S) || 900;
const C = 'docs';
const now = () => Number(process.hrtime.bigint()) / 1e9;

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;
}

function countFiles(dir) {
  let n = 0;
  for (let d = 0; d < 100; d++) {
    try {
      n += fs.readdirSync(path.join(dir, String(d))).filter((e) => e.endsWith('.txt')).length;
    } catch {
      // not there yet
    }
  }
  return n;
}

function countUploaded(dir) {
  let out = '';
  try {
    out = execFileSync('getfattr', ['-R', '--absolute-names', '-n', 'user.cloud.uploaded', dir], {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 << 20,
    });
  } catch (e) {
    out = e.stdout || '';  // getfattr exits non-zero when some file lacks the attribute
  }
  return (out.match(/^user\.cloud\.uploaded=/gm) || []).length;
}

async function main() {
  const c = await Cluster.start({ devices: 2, folders: [{ id: C, devices: [0, 1] }], agents: true });
  const [d0, d1] = c.devices;
  try {
    await waitFor(() => fs.existsSync(`${d0.cloudRoot}/.identity`) && fs.existsSync(`${d1.cloudRoot}/.identity`), { what: 'signed in' });
    await Promise.all([d0.waitAgentReconciled(), d1.waitAgentReconciled()]);
    const many0 = path.join(d0.container(C), 'Documents', 'many');
    const many1 = path.join(d1.container(C), 'Documents', 'many');
    const cpu0 = cpuSeconds(d0.agent.pid);
    const t0 = now();
    for (let i = 0; i < FILES; i++) {
      const sub = path.join(many0, String(i % 100));
      if (i < 100) fs.mkdirSync(sub, { recursive: true });
      fs.writeFileSync(path.join(sub, `${i}.txt`), `file ${i}\n`);
    }
    await d0.scan(C, 'Documents/many');
    let arrived = null;
    let uploaded = null;
    let count = 0;
    const deadline = t0 + CAP_S;
    while (now() < deadline && uploaded === null) {
      if (arrived === null && countFiles(many1) === FILES) arrived = now() - t0;
      count = countUploaded(many0);
      if (count === FILES) uploaded = now() - t0;
      else await new Promise((r) => setTimeout(r, 500));
    }
    if (arrived === null && countFiles(many1) === FILES) arrived = now() - t0;
    const cpu = cpuSeconds(d0.agent.pid) - cpu0;
    const spent = now() - t0;
    const fmt = (s) => (s === null ? 'not reached' : `${s.toFixed(1)} s`);
    console.log(`\n${FILES} files written on device 0 with both agents running (agent: ${process.env.ORVO_SYNC_AGENT || 'build/'})`);
    console.log(`   all on device 1 (Syncthing's transfer): ${fmt(arrived)}`);
    console.log(`   all marked uploaded on device 0:        ${fmt(uploaded)}` +
      (uploaded === null ? ` (${count} of ${FILES} after ${spent.toFixed(0)} s, ${(count / spent).toFixed(1)} files/s)` : ''));
    if (uploaded !== null && arrived !== null) console.log(`   uploaded / arrived: ${(uploaded / arrived).toFixed(2)}`);
    console.log(`   device 0 agent CPU meanwhile: ${cpu.toFixed(1)} s`);
  } finally {
    await c.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});

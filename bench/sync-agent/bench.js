'use strict';
// orvo-sync-agent on a two-device Syncthing cluster on this machine, side by side with
// Syncthing on its own. Prints figures and ratios; asserts nothing.
//
//   node bench/sync-agent/bench.js [SCALE]     SCALE 1 (default): 100 MB, 10,000 files
//
// Rows:
//  1. write -> other device, and write -> "uploaded" known on the writer, for 1 KB and
//     100 MB, timed from the moment the addon's writeFile has finished: with the agents
//     running, against the same write with no agent where the benchmark itself asks Syncthing to scan the file at once (the floor
//     of Syncthing's transfer) and where only Syncthing's watcher notices it (what a
//     plain Syncthing user gets).
//  2. the agent's reconcile of 10,000 unchanged files at start, against the floor of
//     reading the same state (one browse of the folder plus an lstat per file) and the
//     obvious per-file way (one /rest/db/file per file).
//  3. the agent's idle CPU and memory, next to Syncthing's own.
//  4. what the agent adds to the addon's operations (writeFile, readFile, list).
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { Cluster, waitFor } = require('../../sync-agent/tests/cluster/cluster');

const scale = Number(process.argv[2] || 1);
const C = 'docs';
const BIG = Math.max(1, Math.round(100 * scale)) * 1024 * 1024;
const MANY = Number(process.env.ORVO_BENCH_FILES) || Math.max(100, Math.round(10000 * scale));

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const now = () => Number(process.hrtime.bigint()) / 1e9;
const fmt = (s) => (s >= 1 ? `${s.toFixed(2)} s` : `${(s * 1000).toFixed(1)} ms`);
const row = (cells, widths) => cells.map((c, i) => String(c).padEnd(widths[i])).join('  ');

// Polls a local condition tightly (the timing is what is measured).
async function until(probe, what, timeoutMs = 300000) {
  return waitFor(probe, { timeoutMs, intervalMs: 2, what });
}

const arrived = (file, size) => () => {
  try {
    return fs.statSync(file).size === size;
  } catch {
    return false;
  }
};

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;
}

function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}

async function main() {
  const c = await Cluster.start({ devices: 2, folders: [{ id: C, devices: [0, 1] }], agents: true });
  const [d0, d1] = c.devices;
  try {
    const [a0] = await Promise.all([d0.addon()]);
    await waitFor(() => fs.existsSync(`${d0.cloudRoot}/.identity`) && fs.existsSync(`${d1.cloudRoot}/.identity`), { what: 'signed in' });
    // Measured only once each agent has been through its folders after its start.
    const agentsReady = () => Promise.all([d0.waitAgentReconciled(), d1.waitAgentReconciled()]);
    await agentsReady();
    let n = 0;

    // 1. Latencies. Each run writes a new file in a folder of its own.
    const withAgent = async (size) => {
      const r = `lat/${n++}/f.bin`;
      const data = crypto.randomBytes(size);
      const dir = path.dirname(d0.doc(C, r));
      await a0.call('writeFile', d0.doc(C, r), data);
      const t0 = now();
      await until(arrived(d1.doc(C, r), size), 'arrival');
      const tArrive = now() - t0;
      await until(async () => (await a0.call('list', dir))[0]?.uploaded, 'uploaded');
      return { arrive: tArrive, uploaded: now() - t0 };
    };
    const withoutAgent = (scan) => async (size) => {
      const r = `lat/${n++}/f.bin`;
      const file = d0.doc(C, r);
      const data = crypto.randomBytes(size);
      await a0.call('writeFile', file, data);
      const t0 = now();
      if (scan) await d0.scan(C, `Documents/${r}`);
      await until(arrived(d1.doc(C, r), size), 'arrival');
      const tArrive = now() - t0;
      await until(async () => (await d0.fileInfo(C, `Documents/${r}`)).availability?.some((a) => a.id === d1.id), 'held by device 1');
      return { arrive: tArrive, uploaded: now() - t0 };
    };
    const latency = {};
    for (const [label, size, reps] of [['1 KB', 1024, 7], [`${BIG >> 20} MB`, BIG, 2]]) {
      const runs = { agent: [], scan: [], watcher: [] };
      for (let i = 0; i < reps; i++) runs.agent.push(await withAgent(size));
      // The agents are off for the Syncthing-only rows, so they cannot help.
      await d0.stopAgent();
      await d1.stopAgent();
      for (let i = 0; i < reps; i++) runs.scan.push(await withoutAgent(true)(size));
      for (let i = 0; i < 2; i++) runs.watcher.push(await withoutAgent(false)(size));
      d0.startAgent();
      d1.startAgent();
      await d0.waitIdle(C);
      await d1.waitIdle(C);
      await agentsReady();
      latency[label] = Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, {
        arrive: median(v.map((x) => x.arrive)),
        uploaded: median(v.map((x) => x.uploaded)),
      }]));
    }

    const w = [30, 12, 12, 14, 11, 11];
    console.log(`\norvo-sync-agent on two Syncthing devices (loopback), scale ${scale}\n`);
    console.log('1. latency from the end of the write (median)');
    console.log(row(['', 'agent', 'scan only', 'watcher only', 'scan/agent', 'watch/agent'], w));
    for (const [label, l] of Object.entries(latency)) {
      for (const k of ['arrive', 'uploaded']) {
        console.log(row([`${label} write -> ${k === 'arrive' ? 'other device' : 'uploaded'}`, fmt(l.agent[k]), fmt(l.scan[k]),
          fmt(l.watcher[k]), (l.scan[k] / l.agent[k]).toFixed(2), (l.watcher[k] / l.agent[k]).toFixed(2)], w));
      }
    }
    console.log(`   (uploaded without the agent: when Syncthing's /rest/db/file lists device 1 in availability)`);

    // 2. Reconcile of MANY unchanged files.
    const many = path.join(d0.container(C), 'Documents', 'many');
    // Written and synced with the agents stopped; then the agent's first pass marks them all.
    await d0.stopAgent();
    await d1.stopAgent();
    for (let i = 0; i < MANY; i++) {
      const sub = path.join(many, String(i % 100));
      if (i < 100) fs.mkdirSync(sub, { recursive: true });
      fs.writeFileSync(path.join(sub, `${i}.txt`), `file ${i}\n`);
    }
    await d0.scan(C, 'Documents/many');
    await waitFor(async () => {
      const r = await d0.rest('GET', `/rest/db/completion?folder=${C}&device=${d1.id}`);
      return r.completion === 100 && r.needItems === 0;
    }, { what: `${MANY} files on device 1`, timeoutMs: 900000, intervalMs: 500 });
    await d1.waitIdle(C);
    d1.startAgent();
    let t0 = now();
    d0.startAgent();
    const uploadedCount = async () => (await a0.call('list', many)).filter((e) => e.uploaded).length;
    await waitFor(async () => (await uploadedCount()) === MANY, { what: `${MANY} files uploaded`, timeoutMs: 900000, intervalMs: 200 });
    const firstPass = now() - t0;
    console.log(`\n2. reconcile of ${MANY} files`);
    console.log(`   first start, every file to mark uploaded: ${fmt(firstPass)} until the addon lists all ${MANY} uploaded`);

    // From the start to the agent's "reconciled" line (all files already uploaded, nothing
    // changed), and the CPU it spent by the time it went quiet (0.5 s of no CPU growth).
    await d0.stopAgent();
    const reconcileRuns = [];
    for (let i = 0; i < 3; i++) {
      const t0 = now();
      const g = d0.startAgent();
      let said = null;
      let last = 0;
      let quietSince = now();
      await waitFor(() => {
        const t = now();
        if (said === null && /reconciled/.test(d0.agentOutput(d0.agentLogStart))) said = t - t0;
        let cpu;
        try {
          cpu = cpuSeconds(g.pid);
        } catch {
          return false;
        }
        if (cpu > last) {
          last = cpu;
          quietSince = t;
        }
        return said !== null && t - quietSince >= 0.5;
      }, { timeoutMs: 300000, intervalMs: 5, what: 'the agent reconciled and quiet' });
      reconcileRuns.push({ wall: said, cpu: last });
      if (i < 2) await d0.stopAgent();
    }
    const reconcile = { wall: median(reconcileRuns.map((r) => r.wall)), cpu: median(reconcileRuns.map((r) => r.cpu)) };

    // The floor: what must be read at least (the folder's global tree, an lstat each).
    const floorRuns = [];
    for (let i = 0; i < 3; i++) {
      const t0 = now();
      await d0.rest('GET', `/rest/db/browse?folder=${C}&levels=64`);
      for (let j = 0; j < MANY; j++) fs.lstatSync(path.join(many, String(j % 100), `${j}.txt`));
      floorRuns.push(now() - t0);
    }
    const floor = median(floorRuns);
    // The per-file way: one /rest/db/file per file (keep-alive), on a tenth, scaled up.
    const sample = Math.max(50, Math.round(MANY / 10));
    t0 = now();
    for (let j = 0; j < sample; j++) await d0.fileInfo(C, `Documents/many/${j % 100}/${j}.txt`);
    const perFile = ((now() - t0) * MANY) / sample;

    console.log(`   unchanged, median of 3 starts: ${fmt(reconcile.wall)} from start to its "reconciled" line (target < 2 s), ${fmt(reconcile.cpu)} CPU`);
    console.log(`   floor (browse + lstat each): ${fmt(floor)}  ratio agent/floor ${(reconcile.wall / floor).toFixed(2)}`);
    console.log(`   per-file /rest/db/file way (extrapolated from ${sample}): ${fmt(perFile)}  ratio per-file/agent ${(perFile / reconcile.wall).toFixed(2)}`);

    // 3. Idle: CPU over a quiet window, RSS at its end, agent beside Syncthing.
    const IDLE_S = Math.max(5, Math.round(20 * Math.min(1, scale * 4)));
    const agentPid = d0.agent.pid;
    const stPid = d0.syncthingChild;
    const cpu0 = [cpuSeconds(agentPid), cpuSeconds(stPid)];
    t0 = now();
    await new Promise((r) => setTimeout(r, IDLE_S * 1000));
    const span = now() - t0;
    const idle = {
      agentCpu: ((cpuSeconds(agentPid) - cpu0[0]) / span) * 100,
      stCpu: ((cpuSeconds(stPid) - cpu0[1]) / span) * 100,
      agentRss: rssMiB(agentPid),
      stRss: rssMiB(stPid),
    };

    console.log(`\n3. idle over ${span.toFixed(0)} s with ${MANY} files`);
    console.log(`   agent:     ${idle.agentCpu.toFixed(2)} % of a core, RSS ${idle.agentRss.toFixed(1)} MiB`);
    console.log(`   Syncthing: ${idle.stCpu.toFixed(2)} % of a core, RSS ${idle.stRss.toFixed(1)} MiB`);

    // 4. The addon's own operations with and without the agent (alternating).
    const ops = { with: { write: [], read: [], list: [] }, without: { write: [], read: [], list: [] } };
    for (let round = 0; round < 4; round++) {
      const order = round % 2 ? ['without', 'with'] : ['with', 'without'];
      for (const who of order) {
        if (who === 'without') await d0.stopAgent();
        else if (!d0.agent) {
          d0.startAgent();
          await d0.waitAgentReconciled();
        }
        const dir = d0.doc(C, `ops/${round}-${who}`);
        const data = crypto.randomBytes(4096);
        let t = now();
        for (let i = 0; i < 50; i++) await a0.call('writeFile', path.join(dir, `${i}.txt`), data);
        ops[who].write.push((now() - t) / 50);
        t = now();
        for (let i = 0; i < 50; i++) await a0.call('readFile', path.join(dir, `${i}.txt`));
        ops[who].read.push((now() - t) / 50);
        t = now();
        await a0.call('list', many);
        ops[who].list.push(now() - t);
      }
    }
    if (!d0.agent) d0.startAgent();
    console.log('\n4. addon operations on device 0 (median of 4 rounds, alternating)');
    for (const k of ['write', 'read', 'list']) {
      const a = median(ops.with[k]);
      const b = median(ops.without[k]);
      const what = k === 'list' ? `list of ${MANY} files` : `${k}File 4 KiB (each)`;
      console.log(`   ${what.padEnd(24)} with agent ${fmt(a).padEnd(10)} without ${fmt(b).padEnd(10)} with/without ${(a / b).toFixed(2)}`);
    }

  } finally {
    await c.stop();
  }
}

main().catch((err) => {
  console.error(`benchmark failed: ${err.stack || err.message}`);
  process.exit(1);
});

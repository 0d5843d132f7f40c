'use strict';
// In a fresh process: the id counter from its start, argument errors, unsubscribe of
// unknown ids and fractions. Prints one JSON report.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-ids-'));
process.env.XDG_DATA_HOME = base;
const addon = require('../..');

function thrown(call) {
  try {
    call();
    return null;
  } catch (error) {
    return { name: error.name, code: error.code, message: error.message };
  }
}

const report = {};
const noop = () => {};
report.first = [addon.startQuery(noop), addon.watchIdentity(noop), addon.startQuery(noop)];
report.listenerErrors = [
  thrown(() => addon.startQuery()),
  thrown(() => addon.startQuery(1)),
  thrown(() => addon.watchIdentity({})),
  thrown(() => addon.watchIdentity('f')),
];
report.afterFailures = addon.watchIdentity(noop);
report.idErrors = [thrown(() => addon.unsubscribe()), thrown(() => addon.unsubscribe('1'))];
report.unsubscribes = [addon.unsubscribe(1), addon.unsubscribe(1), addon.unsubscribe(999),
  addon.unsubscribe(2.7), addon.unsubscribe(NaN)];
report.afterUnsubscribe = addon.startQuery(noop);
console.log(JSON.stringify(report));
fs.rmSync(base, { recursive: true, force: true });

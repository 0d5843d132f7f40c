// A small client of the installed package, type-checked with `tsc --strict`: each call
// as a host writes it, and wrong calls that the declarations must refuse.
import * as path from 'node:path';
import * as orvo from 'orvo_icloud';
import type { ErrorCode, ListEntry, OrvoICloudError } from 'orvo_icloud';

export async function tour(containerId: string): Promise<string[]> {
  const signedIn: boolean = orvo.isSignedIn();
  const identity: string | null = orvo.identityTokenHash();
  const container: string | null = await orvo.resolveContainer(containerId);
  if (!signedIn || identity === null || container === null) return [];
  const file = path.join(container, 'notes', 'letter.txt');
  await orvo.writeFile(file, new TextEncoder().encode('hello'));
  const bytes: Buffer | null = await orvo.readFile(file);
  const digest: string | null = await orvo.sha256(file);
  await orvo.copyFile(file, `${file}.copy`);
  await orvo.startDownloading(file);
  const entries: ListEntry[] = await orvo.list(container);
  const failed: Array<'quota_exceeded' | 'network'> = entries.flatMap((e) => (e.uploadError ? [e.uploadError] : []));
  const query: number = orvo.startQuery(() => undefined);
  const watch: number = orvo.watchIdentity(() => undefined);
  const ended: undefined = orvo.unsubscribe(query);
  orvo.unsubscribe(watch);
  try {
    await orvo.remove(file);
  } catch (error) {
    const code: ErrorCode = (error as OrvoICloudError).code;
    failed.push(code === 'network' ? 'network' : 'quota_exceeded');
  }
  return [String(bytes?.length), String(digest), String(ended), ...failed, ...entries.map((e) => `${e.path}:${e.size}:${e.downloaded}:${e.uploaded}`)];
}

// What the declarations refuse (each line fails the check if it were accepted).
// @ts-expect-error: a folder is needed
void orvo.list();
// @ts-expect-error: data is bytes, not text
void orvo.writeFile('a', 'text');
// @ts-expect-error: isSignedIn answers at once, not with a promise
void orvo.isSignedIn().then(() => undefined);
// @ts-expect-error: a listener takes no arguments
orvo.startQuery((changed: string) => changed);

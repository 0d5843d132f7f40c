/// <reference types="node" />
// Types of the orvo_icloud addon. Every function checks its arguments synchronously and
// throws a TypeError whose `code` is "ERR_INVALID_ARG" when they are wrong (a path or
// container id containing a NUL character or a lone surrogate included); promises reject with an
// OrvoICloudError. A path names one item as a standardised file URL does: "." and ".."
// components are resolved on the spelling, so "folder/." is the folder and "link/." the
// link itself, never what it points to.

/** The `code` of a rejected operation. */
export type ErrorCode = 'not_found' | 'quota_exceeded' | 'unavailable' | 'network' | 'io';

/** What a promise of this addon rejects with: a plain Error carrying a `code`. */
export interface OrvoICloudError extends Error {
  code: ErrorCode;
}

/** One file below a listed folder. */
export interface ListEntry {
  /** Absolute path; for a cloud-only file, the path of the file its placeholder stands for. */
  path: string;
  /** Size in bytes; 0 for placeholders. */
  size: number;
  /** The current content is on this machine. */
  downloaded: boolean;
  /** The content has been uploaded to the cloud. */
  uploaded: boolean;
  /** Present only when the last upload failed. */
  uploadError?: 'quota_exceeded' | 'network';
}

/** The container's absolute path, or null when there is none (or no account is signed in). */
export function resolveContainer(containerId: string): Promise<string | null>;
/** Whether a cloud account is signed in. */
export function isSignedIn(): boolean;
/** 64 lowercase hex digits fingerprinting the signed-in identity, or null when signed out. */
export function identityTokenHash(): string | null;
/** Every file below `dir` (folders entered, hidden files left out); [] for a missing folder. */
export function list(dir: string): Promise<ListEntry[]>;
/** The whole file, or null when it is missing or its current content is not downloaded. */
export function readFile(path: string): Promise<Buffer | null>;
/** Replaces the file's content atomically, creating missing parent folders. */
export function writeFile(path: string, data: Uint8Array): Promise<undefined>;
/** Copies an item over `destination` through a hidden staging file beside it. */
export function copyFile(source: string, destination: string): Promise<undefined>;
/**
 * Removes a file or a folder with its contents, and the file's cloud-only placeholder; a
 * missing item is not an error. A folder that could not be deleted whole is refused before
 * anything is deleted.
 */
export function remove(path: string): Promise<undefined>;
/** Asks the sync agent to download the item; does not wait for the transfer. */
export function startDownloading(path: string): Promise<undefined>;
/** SHA-256 of the file as 64 lowercase hex digits, or null when missing or not downloaded. */
export function sha256(path: string): Promise<string | null>;
/**
 * Calls `listener` (with no arguments) once when the live query over the Documents folders
 * of the cloud containers has gathered its initial results, then once per batch of
 * changes (at most one call per 0.5 seconds of changes). Returns the subscription's id.
 * The subscription does not keep the event loop alive.
 */
export function startQuery(listener: () => void): number;
/** Calls `listener` (with no arguments) each time the signed-in account changes. Returns the id. */
export function watchIdentity(listener: () => void): number;
/**
 * Ends a subscription of this thread; an unknown or ended id is ignored. Calls already
 * queued may still arrive, none after them.
 */
export function unsubscribe(id: number): undefined;

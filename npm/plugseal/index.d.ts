// plugseal for build scripts: each function runs the program of the
// platform package and resolves to what it reports, or rejects with a
// PlugsealError.

/** A run that failed: `message` is the program's fatal line. */
export interface PlugsealError extends Error {
  /** The program's exit status (1: the work failed, 2: a usage error); null when it did not exit by itself or could not be started. */
  exitCode: number | null;
  /** The signal that ended the program, or null. */
  signal: string | null;
  /** Everything the program wrote to standard error. */
  stderr: string;
  /** Everything the program wrote to standard output. */
  stdout?: string;
}

export interface KeygenOptions {
  /** The key file to write (mode 0600). */
  out: string;
}

export interface KeygenResult {
  /** The key file written, as given. */
  keyPath: string;
  /** The extension ID that the key fixes. */
  extensionId: string;
}

/** Makes a developer key: one per plug-in, kept safe, since it fixes the extension ID. */
export function keygen(options: KeygenOptions): Promise<KeygenResult>;

export interface PackOptions {
  /** The plug-in source folder, with manifest.json at its top. */
  dir: string;
  /** The developer key file. Give this or keyPem. */
  key?: string;
  /** The developer key's PEM text (a CI secret), handed to the program through its standard input, never through a file. */
  keyPem?: string | Uint8Array;
  /** The package to write. */
  out: string;
  /** The platform's private key: the package also carries its publisher proof. */
  publisherPem?: string;
  /** Patterns, as in .gitignore, of what is not packed. */
  exclude?: string | string[];
  /** Files of such patterns, one a line. */
  excludeFrom?: string | string[];
  /** The "version" that the packed manifest.json gets; the source stays as it is. */
  setVersion?: string;
  /** Any warning fails the run, and nothing is written. */
  strict?: boolean;
  /** Also the package's archive as a zip of its own, for a store. */
  zipOut?: string;
  /** Also an update manifest for hosting the plug-in yourself; needs codebase. */
  updateXml?: string;
  /** The package's URL in the update manifest. */
  codebase?: string;
  /** The last release's package, that this one is judged against as an update. */
  previous?: string;
}

/** pack's summary line, and its warnings. */
export interface PackSummary {
  crxPath: string;
  extensionId: string;
  /** The public key in base64, as the manifest's "key". */
  manifestKey: string;
  publicKeyDerHex: string;
  publisherApplied: boolean;
  zipPath?: string;
  updateXmlPath?: string;
  /** The warning lines, "path text", without their sign; the package is made all the same unless strict. */
  warnings: string[];
}

/** A pack that failed; with strict, `warnings` holds the warnings that failed it. */
export interface PackError extends PlugsealError {
  warnings: string[];
}

/** Packs a plug-in into a signed CRX3 package. Rejects with a PackError. */
export function pack(options: PackOptions): Promise<PackSummary>;

export interface VerifyOptions {
  /** Also check every entry of the archive. */
  archive?: boolean;
  /** Check that the package holds exactly what pack collects from this folder. */
  src?: string;
  /** With src: the patterns that pack was given. */
  exclude?: string | string[];
  /** With src: the pattern files that pack was given. */
  excludeFrom?: string | string[];
  /** With src: the version that pack was given with setVersion. */
  setVersion?: string;
  /** Proofs that must be there, by their key's PEM file (public or private). */
  publisherKey?: string | string[];
  /** Proofs that must be there, by their key hash (64 hex digits). */
  publisherKeyHash?: string | string[];
  /** Once verified, unpack into this folder (new or empty). */
  extract?: string;
}

export interface ProofReport {
  kind: number;
  keyHash: string;
  developer: boolean;
  verified: boolean;
}

export interface SourceReport {
  matched: boolean;
  message: string;
  missing: string[];
  missingTotal: number;
  extra: string[];
  extraTotal: number;
  different: string[];
  differentTotal: number;
}

/** crxverify's report. */
export interface VerifyReport {
  extensionId: string;
  result: number;
  resultText: string;
  message: string;
  ok: boolean;
  proofs: ProofReport[];
  source?: SourceReport;
  extract?: { extracted: boolean; message: string };
}

/** A verify that failed; `report` is crxverify's report when it made one. */
export interface VerifyError extends PlugsealError {
  report?: VerifyReport;
}

/** Verifies a package. Rejects with a VerifyError when it does not verify. */
export function verify(path: string, options?: VerifyOptions): Promise<VerifyReport>;

// The package is CommonJS and exports the function itself, the rest of the
// API its properties: `export =`, whatever the importer's module kind. No
// node types are needed: a program that has them gets their Buffer and URL.

/**
 * Lists the modules that the PE image at `path` imports directly, as the `kelvarin` command does,
 * on the caller's thread. A string is the file's name in UTF-8, a Buffer or Uint8Array the name's
 * own bytes, a URL a `file:` URL as node's fs takes one. Nothing is thrown for a file that cannot
 * be listed: that is a listing that is not complete, with its `reason`.
 *
 * @throws TypeError when `path` is no such path or names no file (a NUL byte, a lone surrogate),
 *   or when it is not given exactly one argument.
 * @throws RangeError when the caller's stack has no room left for the call.
 */
declare function listImports(path: listImports.Path): listImports.Listing;

declare namespace listImports {
  /** A name's bytes: node's Buffer where the program has node's types, else a Uint8Array. */
  export type Bytes = typeof globalThis extends {Buffer: {alloc(size: number): infer B}} ? B : Uint8Array;
  /** The URL of the program's own types (node's or the DOM's), or none where it has neither. */
  export type FileUrl = typeof globalThis extends {URL: abstract new (url: string) => infer U} ? U : never;
  /** What names a file: its name as a string, its name's bytes, or a `file:` URL. */
  export type Path = string | Uint8Array | FileUrl;
  /** An image's bytes already in memory. */
  export type Image = Uint8Array | ArrayBuffer | ArrayBufferView;

  /** Why a listing did not run to its end. */
  export type ListingReason =
    | 'cannot-open'
    | 'not-a-regular-file'
    | 'empty'
    | 'too-large'
    | 'not-a-pe-image'
    | 'cut-short'
    | 'no-import-section'
    | 'endless'
    | 'changed'
    | 'stopped'
    | 'busy';

  /** What a listing found: the module names, in the order of the image's import directory. */
  export interface Listing {
    /** Each module name as the image stores it, byte for byte (a module listed twice is here twice). */
    readonly modules: readonly Bytes[];
    /** Each name as a string where its bytes are UTF-8, else null; one for each of `modules`. */
    readonly text: readonly (string | null)[];
    /**
     * Whether the listing ran to the end of the import directory with the file unchanged (the
     * command's exit status 0); when not, `modules` holds the names found before.
     */
    readonly complete: boolean;
    /** Why the listing did not run to its end; null when it did. */
    readonly reason: ListingReason | null;
  }

  /**
   * Lists an image already in memory (a view lists the bytes it views), as `listImports` lists a
   * file, on the caller's thread.
   *
   * @throws TypeError when `image` is not bytes, or when it is not given exactly one argument.
   * @throws RangeError when the caller's stack has no room left for the call.
   */
  export function listImportsFromMemory(image: Image): Listing;

  /**
   * `listImports` off the caller's thread, in a worker kept for these calls, which run one after
   * another in the order made. Rejects where `listImports` throws a TypeError.
   *
   * @throws RangeError when the caller's stack is near its end.
   */
  export function listImportsAsync(path: Path): Promise<Listing>;

  /**
   * `listImportsFromMemory` off the caller's thread, on a copy of the bytes taken at the call, in
   * the same worker. Rejects where `listImportsFromMemory` throws a TypeError.
   *
   * @throws RangeError when the caller's stack is near its end.
   */
  export function listImportsFromMemoryAsync(image: Image): Promise<Listing>;

  export {listImports, listImports as default};
}

export = listImports;

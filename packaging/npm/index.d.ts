/// <reference types="node" />

/** What a listing found: the module names, in the order of the image's import directory. */
export interface Listing {
  /** Each module name as the image stores it, byte for byte (a module listed twice is here twice). */
  modules: Buffer[];
  /** Each name as a string where its bytes are UTF-8, else null; one for each of `modules`. */
  text: (string | null)[];
  /**
   * Whether the listing ran to the end of the import directory with the file unchanged (the
   * command's exit status 0). False when the file could not be opened, is not a regular file, is
   * not an image or is cut short, or changed while it was read; `modules` then holds the names
   * found before.
   */
  complete: boolean;
}

/**
 * Lists the modules that the PE image at `path` imports directly, as the `kelvarin` command does.
 * A string path is taken as UTF-8; a Buffer or Uint8Array is the file name's own bytes. Nothing is
 * thrown for a file that cannot be listed: that is a listing that is not complete.
 *
 * @throws TypeError when `path` is not a string, Buffer or Uint8Array, holds a NUL byte, or is a
 *   string with a lone surrogate; or when it is not given exactly one argument.
 */
declare function listImports(path: string | Uint8Array): Listing;

export {listImports};
export default listImports;

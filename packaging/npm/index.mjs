// kelvarin's JavaScript API for `import`: the same functions as require's.
import listImports from './index.js';

export default listImports;
export {listImports};
export const {listImportsFromMemory, listImportsAsync, listImportsFromMemoryAsync} = listImports;

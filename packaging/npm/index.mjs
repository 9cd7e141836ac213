// kelvarin's JavaScript API for `import`: the same function as require's.
import listImports from './index.js';

export default listImports;
export {listImports};

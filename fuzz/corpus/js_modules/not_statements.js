import("m"); import.meta.url; obj.import; f(import x); { import: 1 }
/* open
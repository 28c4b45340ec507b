;; Grows to 8192 pages, then one page more, and exits with 0 only when the
;; first growth succeeds and the second returns -1.
(module
  (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
  (memory 1)
  (func (export "_start")
    (if (i32.ne (memory.grow (i32.const 8191)) (i32.const 1)) (then (call $exit (i32.const 10))))
    (if (i32.ne (memory.grow (i32.const 1)) (i32.const -1)) (then (call $exit (i32.const 11))))
    (i32.store (i32.const 536870908) (i32.const 1))
    (call $exit (i32.const 0))))

;; No function at all, so its serialised form holds no code.
(module
  (memory 1))

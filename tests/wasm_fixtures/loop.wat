;; Never ends on its own.
(module
  (func (export "_start") (loop $l (br $l))))

(module
  (memory 8193)
  (func (export "_start")))

// The page side of the native bridge: commands, events and windows.

export { AppError, invoke, toAppError } from "./invoke";
export { emit, emitTo, listen, type Emit, type Listen, type UnlistenFn } from "./events";
export {
  AppWindow,
  getAllWindows,
  getCurrentWindow,
  getWindow,
  type Monitor,
  type Position,
  type Size,
  type WindowLabel,
} from "./window";

import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { bootInterface } from "./app/boot";
import { installWebkitTransport } from "./platform/webkit-transport";

installWebkitTransport();

createRoot(document.getElementById("root")!).render(bootInterface());

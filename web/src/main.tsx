import "./platform/install-transport";
import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { bootInterface } from "./app/boot";

createRoot(document.getElementById("root")!).render(bootInterface());

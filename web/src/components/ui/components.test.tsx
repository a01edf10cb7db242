import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Accordion, AccordionContent, AccordionItem, AccordionTrigger } from "./accordion";
import { Badge } from "./badge";
import { Button } from "./button";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "./dialog";
import { DocumentDirectionProvider } from "./direction";
import { DropdownMenu, DropdownMenuCheckboxItem, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "./dropdown-menu";
import { Input, Textarea } from "./input";
import { Progress } from "./progress";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./select";
import { Separator } from "./separator";
import { Slider } from "./slider";
import { Switch } from "./switch";
import { ToggleGroup, ToggleGroupItem } from "./toggle-group";
import { IconHint, TooltipProvider } from "./tooltip";

const slot = (el: Element | null) => el?.getAttribute("data-slot");

describe("shared components", () => {
  it("Button exposes its slot, variant and size, and a caller's padding replaces the default", () => {
    render(
      <>
        <Button className="px-7">Go</Button>
        <Button variant="outline" size="icon-sm" asChild>
          <a href="#x">Link</a>
        </Button>
      </>,
    );
    const go = screen.getByRole("button", { name: "Go" });
    expect([slot(go), go.dataset.variant, go.dataset.size]).toEqual(["button", "default", "default"]);
    expect(go.className.split(" ")).toContain("px-7");
    expect(go.className.split(" ")).not.toContain("px-3");
    const link = screen.getByRole("link", { name: "Link" });
    expect([slot(link), link.dataset.variant, link.dataset.size]).toEqual(["button", "outline", "icon-sm"]);
  });

  it("small controls carry their slots and roles", () => {
    render(
      <>
        <Badge variant="outline">new</Badge>
        <Separator />
        <Separator decorative={false} orientation="vertical" />
        <Input aria-label="name" />
        <Textarea aria-label="prompt" />
        <Switch aria-label="hotkey" />
        <Progress value={30} aria-label="done" />
        <Progress aria-label="none" />
      </>,
    );
    expect(slot(screen.getByText("new"))).toBe("badge");
    expect(screen.getByRole("separator").getAttribute("aria-orientation")).toBe("vertical");
    expect(document.querySelectorAll('[data-slot="separator"]')).toHaveLength(2);
    expect(slot(screen.getByRole("textbox", { name: "name" }))).toBe("input");
    expect(slot(screen.getByRole("textbox", { name: "prompt" }))).toBe("textarea");
    const toggle = screen.getByRole("switch", { name: "hotkey" });
    expect(slot(toggle)).toBe("switch");
    expect(slot(toggle.firstElementChild)).toBe("switch-thumb");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    const indicator = (name: string) =>
      screen.getByRole("progressbar", { name }).querySelector<HTMLElement>('[data-slot="progress-indicator"]')!;
    expect(indicator("done").style.transform).toBe("translateX(-70%)");
    expect(indicator("none").style.transform).toBe("translateX(-100%)");
  });

  it("Slider draws one thumb per value, two at min and max by default, each with the slider's label", () => {
    render(
      <>
        <Slider aria-label="range" min={10} max={90} />
        <Slider aria-label="single" defaultValue={[40]} />
      </>,
    );
    const range = screen.getAllByRole("slider", { name: "range" });
    expect(range.map((t) => t.getAttribute("aria-valuenow"))).toEqual(["10", "90"]);
    expect(range.every((t) => slot(t) === "slider-thumb")).toBe(true);
    expect(screen.getAllByRole("slider", { name: "single" })).toHaveLength(1);
    expect(document.querySelectorAll('[data-slot="slider-range"]')).toHaveLength(2);
  });

  it("ToggleGroup hands its variant and spacing to its items, which join at spacing 0", () => {
    render(
      <ToggleGroup type="single" variant="outline" spacing={0} aria-label="mode">
        <ToggleGroupItem value="a">A</ToggleGroupItem>
        <ToggleGroupItem value="b" variant="default">
          B
        </ToggleGroupItem>
      </ToggleGroup>,
    );
    const items = screen.getAllByRole("radio");
    expect(slot(items[0].parentElement)).toBe("toggle-group");
    expect(items.map((i) => [slot(i), i.dataset.variant, i.dataset.spacing])).toEqual([
      ["toggle-group-item", "outline", "0"],
      ["toggle-group-item", "outline", "0"],
    ]);
    fireEvent.click(items[1]);
    expect(items[1].getAttribute("aria-checked")).toBe("true");
  });

  it("Dialog content, overlay and close buttons", async () => {
    const Example = () => (
      <Dialog defaultOpen>
        <DialogContent>
          <DialogTitle>Title</DialogTitle>
          <DialogFooter showCloseButton />
        </DialogContent>
      </Dialog>
    );
    render(<Example />);
    const dialog = screen.getByRole("dialog", { name: "Title" });
    expect(slot(dialog)).toBe("dialog-content");
    expect(document.querySelector('[data-slot="dialog-overlay"]')).toBeTruthy();
    expect(slot(screen.getByText("Title"))).toBe("dialog-title");
    expect(screen.getAllByRole("button", { name: "Close" })).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Close" })[1]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("a menu opens with its items' roles and slots", () => {
    render(
      <DropdownMenu open>
          <DropdownMenuTrigger>Menu</DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem variant="destructive">Delete</DropdownMenuItem>
            <DropdownMenuCheckboxItem checked>Grid</DropdownMenuCheckboxItem>
          </DropdownMenuContent>
      </DropdownMenu>,
    );
    expect(slot(screen.getByRole("menu"))).toBe("dropdown-menu-content");
    expect(screen.getByRole("menuitem", { name: "Delete" }).dataset.variant).toBe("destructive");
    const check = screen.getByRole("menuitemcheckbox", { name: "Grid" });
    expect([slot(check), check.getAttribute("aria-checked")]).toEqual(["dropdown-menu-checkbox-item", "true"]);
  });

  it("a select opens with its options' roles and slots", () => {
    render(
        <Select open value="b">
          <SelectTrigger aria-label="sort">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="a">Oldest</SelectItem>
            <SelectItem value="b">Newest</SelectItem>
          </SelectContent>
        </Select>,
    );
    expect(slot(screen.getByRole("combobox", { name: "sort", hidden: true }))).toBe("select-trigger");
    expect(slot(screen.getByRole("listbox"))).toBe("select-content");
    const selected = screen.getByRole("option", { name: "Newest" });
    expect([slot(selected), selected.getAttribute("aria-selected")]).toEqual(["select-item", "true"]);
  });

  it("Accordion opens its content and swaps its chevron", () => {
    render(
      <Accordion type="single" collapsible>
        <AccordionItem value="a">
          <AccordionTrigger>Advanced</AccordionTrigger>
          <AccordionContent>Details</AccordionContent>
        </AccordionItem>
      </Accordion>,
    );
    const trigger = screen.getByRole("button", { name: "Advanced" });
    expect(slot(trigger)).toBe("accordion-trigger");
    expect(trigger.querySelectorAll('[data-slot="accordion-trigger-icon"]')).toHaveLength(2);
    fireEvent.click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(slot(screen.getByRole("region"))).toBe("accordion-content");
  });

  it("IconHint shows its label as the tooltip of its child", async () => {
    render(
      <TooltipProvider>
        <IconHint label="Zoom in">
          <Button size="icon">+</Button>
        </IconHint>
      </TooltipProvider>,
    );
    const trigger = screen.getByRole("button", { name: "+" });
    // The trigger's slot names the outer component of the merged element.
    expect(slot(trigger)).toBe("tooltip-trigger");
    act(() => trigger.focus());
    expect((await screen.findByRole("tooltip")).textContent).toBe("Zoom in");
  });

  it("primitives follow the document's direction as it changes", async () => {
    const { unmount } = render(
      <DocumentDirectionProvider>
        <ToggleGroup type="single" aria-label="mode">
          <ToggleGroupItem value="a">A</ToggleGroupItem>
        </ToggleGroup>
      </DocumentDirectionProvider>,
    );
    const group = document.querySelector('[data-slot="toggle-group"]')!;
    expect(group.getAttribute("dir")).toBe("ltr");
    // The attribute is observed asynchronously.
    await act(async () => {
      document.documentElement.setAttribute("dir", "rtl");
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(group.getAttribute("dir")).toBe("rtl");
    unmount();
    document.documentElement.removeAttribute("dir");
  });
});

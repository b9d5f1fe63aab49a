/*
 * Reads and writes a report's parameter fields through the engine for the owner object. Each
 * operation first asks FOwner.CanOpenJob(); when that fails it works only on values kept here (the
 * chosen number, the dialog flag, the current-value strings, the item's current value), and
 * otherwise it opens the print job, calls FEngine and hands each result to FOwner.Check with a
 * text naming the call. SetNumber fills the single shared item FItem, whose name and report name
 * the current-value calls then use to address the parameter, so those calls act on the parameter
 * last chosen with SetNumber.
 */
#include "engine/TRpeParamFields.h"

#include "engine/RpeValueText.h"
#include "engine/TRpe.h"

namespace mv {

namespace {

// An empty value record with only StructSize set, the form in which every value record here is
// handed to the engine.
REValueInfo NewValue()
{
    REValueInfo v{};
    v.StructSize = sizeof v;
    return v;
}

// Any kind other than the two range kinds, unknown ones included, is treated as discrete.
TRpParamInfoValueType ValueTypeOfKind(uint16_t kind)
{
    switch (kind) {
    case RE_DR_RANGE: return TRpParamInfoValueType::vtRange;
    case RE_DR_DISCRETEANDRANGE: return TRpParamInfoValueType::vtDiscreteAndRange;
    default: return TRpParamInfoValueType::vtDiscrete;
    }
}

}  // namespace

// ---- ParamFields ------------------------------------------------------------------

int TRpeParamFields::Count()
{
    // Without a job no count can be had, so 0 is reported rather than a cached number.
    if (!FOwner.CanOpenJob()) return 0;
    FOwner.OpenPrintJob();
    RE_JOB job = FOwner.CurrentJob();
    int16_t n = FOwner.FEngine.GetNParameterFields(job);
    // A negative count is the engine's failure sign; Check is given the job along with the context
    // text.
    FOwner.Check(n >= 0, job, "ParamFields.Count <REGetNParameterFields>");
    return n;
}

void TRpeParamFields::SetNumber(int index)
{
    // The number is kept even when no job can be opened, because SetCurrentValue later reads it as
    // FFields.FNumber.
    FNumber = index;
    if (!FOwner.CanOpenJob()) return;
    FOwner.OpenPrintJob();
    TRpeEngine& e = FOwner.FEngine;
    const RE_JOB job = FOwner.CurrentJob();
    const std::string ctx = "ParamFields.SetIndex(" + std::to_string(index) + ") <";
    const auto n = static_cast<int16_t>(index);

    REParameterFieldInfo pf{};
    pf.StructSize = sizeof pf;
    FOwner.Check(e.GetNthParameterField(job, n, &pf) != 0, job, ctx + "REGetNthParameterField>");
    TRpeParamFieldsItem& it = FItem;
    it.FName = rpe::FieldText(pf.Name, sizeof pf.Name);
    it.FReportName = rpe::FieldText(pf.ReportName, sizeof pf.ReportName);
    it.FPrompt = rpe::FieldText(pf.Prompt, sizeof pf.Prompt);
    it.FParamType = static_cast<TRpParamFieldType>(pf.ValueType);
    it.FIsLinked = pf.IsLinked != 0;
    // The info is reset so that limits or flags from the previously chosen parameter do not carry
    // over to this one.
    it.FInfo = TRpeParamInfo();
    it.FInfo.FValueType = ValueTypeOfKind(pf.DiscreteOrRangeKind);
    it.FInfo.FAllowMultipleValues = pf.AllowMultipleValues != 0;
    it.FCurrentValues.FStrings.clear();

    // Default and current values sit in the field record in the engine's own form: each is
    // converted to a value record and then to text, and stays empty when the engine says none is
    // set.
    it.FDefaultValue.clear();
    if (pf.DefaultValueSet) {
        REValueInfo v = NewValue();
        // The conversion takes no job, so Check gets 0 instead of the job.
        FOwner.Check(e.ConvertPFInfoToVInfo(pf.DefaultValue, pf.ValueType, &v) != 0, 0,
                     ctx + "REConvertPFInfoToVInfo>");
        it.FDefaultValue = rpe::ValueToText(v);
    }
    it.FCurrentValue.clear();
    if (pf.CurrentValueSet) {
        REValueInfo v = NewValue();
        FOwner.Check(e.ConvertPFInfoToVInfo(pf.CurrentValue, pf.ValueType, &v) != 0, 0,
                     ctx + "REConvertPFInfoToVInfo>");
        it.FCurrentValue = rpe::ValueToText(v);
    }

    const char* name = pf.Name;
    const char* report = pf.ReportName;
    // Min and max are fetched before the value info says whether limits exist, and are kept as
    // text only when HasLimits is set.
    REValueInfo minValue = NewValue(), maxValue = NewValue();
    FOwner.Check(e.GetParameterMinMaxValue(job, name, report, &minValue, &maxValue) != 0, job,
                 ctx + "REGetParameterMinMaxValue>");
    REParameterValueInfo vi{};
    vi.StructSize = sizeof vi;
    FOwner.Check(e.GetParameterValueInfo(job, name, report, &vi) != 0, job, ctx + "REGetParameterValueInfo>");
    it.FInfo.FIsNullable = vi.IsNullable != 0;
    it.FInfo.FHasLimits = vi.HasLimits != 0;
    if (vi.HasLimits) {
        it.FInfo.FMinValue = rpe::ValueToText(minValue);
        it.FInfo.FMaxValue = rpe::ValueToText(maxValue);
    }
    int16_t kind = e.GetNthParameterType(job, n);
    FOwner.Check(kind >= 0, job, ctx + "REGetNthParameterType>");
    // The buffer is zeroed and its size passed along, so FieldText reads a text bounded by the
    // buffer.
    char browse[2 * RE_NAME_LEN + 2] = {};
    FOwner.Check(e.GetParameterBrowseField(job, name, report, browse, sizeof browse) != 0, job,
                 ctx + "REGetParameterBrowseField>");
    it.FBrowseField = rpe::FieldText(browse, sizeof browse);
}

bool TRpeParamFields::AllowDialog()
{
    // Without a job the last value set or read here is returned.
    if (!FOwner.CanOpenJob()) return FAllowDialog;
    FOwner.OpenPrintJob();
    FAllowDialog = FOwner.FEngine.GetAllowPromptDialog(FOwner.CurrentJob()) != 0;
    return FAllowDialog;
}

void TRpeParamFields::SetAllowDialog(bool value)
{
    FAllowDialog = value;
    if (!FOwner.CanOpenJob()) return;
    FOwner.OpenPrintJob();
    RE_JOB job = FOwner.CurrentJob();
    // The engine is written only when its present setting differs from the one asked for.
    if ((FOwner.FEngine.GetAllowPromptDialog(job) != 0) == value) return;
    FOwner.Check(FOwner.FEngine.SetAllowPromptDialog(job, value ? 1 : 0) != 0, job,
                 "SetAllowDialog <RESetAllowPromptDialog>");
}

// ---- Current values -----------------------------------------------------------------

bool TRpeParamFieldCurrentValues::Clear()
{
    // The local strings are cleared first, so they are empty even if the engine call then fails.
    FStrings.clear();
    if (!FOwner.CanOpenJob()) return true;
    FOwner.OpenPrintJob();
    RE_JOB job = FOwner.CurrentJob();
    return FOwner.Check(
        FOwner.FEngine.ClearParameterCurrentValuesAndRanges(job, FItem.FName.c_str(), FItem.FReportName.c_str()) != 0,
        job, "Clear <REClearParameterCurrentValuesAndRanges>", {RE_ERR_NOTCURRENTVALUES});
}

int TRpeParamFieldCurrentValues::Add(const std::string& text)
{
    // Boolean parameters take no values through Add; -1 means nothing was added.
    if (FItem.FParamType == TRpParamFieldType::pfBoolean) return -1;
    // Without a job the text is only kept locally and its index returned; it is not checked
    // against the parameter type.
    if (!FOwner.CanOpenJob()) {
        FStrings.push_back(text);
        return static_cast<int>(FStrings.size()) - 1;
    }
    std::optional<REValueInfo> value = rpe::TextToValue(text, static_cast<uint16_t>(FItem.FParamType));
    // Text that will not convert to the parameter's type raises error 305, naming the parameter
    // number and the failing text.
    if (!value)
        FOwner.Raise(305, "Error converting string to ValueInfo - ParamFields[" +
                              std::to_string(FItem.FFields.FNumber) + "].CurrentValues.Add <StrToValueInfo>" +
                              rpe::ConversionProblem(FItem.FName, static_cast<uint16_t>(FItem.FParamType), text));
    FOwner.OpenPrintJob();
    RE_JOB job = FOwner.CurrentJob();
    // The text is recorded locally only after the engine accepted the value; when Check reports
    // failure -1 is returned and nothing is kept.
    if (!FOwner.Check(FOwner.FEngine.AddParameterCurrentValue(job, FItem.FName.c_str(), FItem.FReportName.c_str(),
                                                              &*value) != 0,
                      job, "Add <REAddParameterCurrentValue>", {RE_ERR_NOTCURRENTVALUES}))
        return -1;
    FStrings.push_back(text);
    return static_cast<int>(FStrings.size()) - 1;
}

int TRpeParamFieldCurrentValues::Count()
{
    if (!FOwner.CanOpenJob()) return static_cast<int>(FStrings.size());
    FOwner.OpenPrintJob();
    RE_JOB job = FOwner.CurrentJob();
    int16_t n = FOwner.FEngine.GetNParameterCurrentValues(job, FItem.FName.c_str(), FItem.FReportName.c_str());
    // When Check reports a failure the count is -1, not a number of values.
    if (!FOwner.Check(n >= 0, job, "Count <REGetNParameterCurrentValues>", {RE_ERR_NOTCURRENTVALUES})) return -1;
    return n;
}

std::string TRpeParamFieldCurrentValues::Get(int index)
{
    // An index outside the local list gives an empty string rather than an error.
    if (!FOwner.CanOpenJob())
        return index >= 0 && static_cast<size_t>(index) < FStrings.size() ? FStrings[static_cast<size_t>(index)]
                                                                           : std::string();
    FOwner.OpenPrintJob();
    RE_JOB job = FOwner.CurrentJob();
    REValueInfo v = NewValue();
    FOwner.Check(FOwner.FEngine.GetNthParameterCurrentValue(job, FItem.FName.c_str(), FItem.FReportName.c_str(),
                                                            static_cast<int16_t>(index), &v) != 0,
                 job, "CurrentValues.Get <REGetNthParameterCurrentValue>");
    return rpe::ValueToText(v);
}

// ---- Item.CurrentValue ------------------------------------------------------------------

void TRpeParamFieldsItem::SetCurrentValue(const std::string& text)
{
    // The text is cut to 256 characters before anything else, so the cut text is what is compared
    // and sent.
    FCurrentValue = rpe::CutToCharacters(text, 256);
    if (!FOwner.CanOpenJob()) return;
    FOwner.OpenPrintJob();
    // For range parameters the value is kept locally only, after the job is opened; the engine is
    // not written.
    if (FInfo.FValueType == TRpParamInfoValueType::vtRange) return;

    TRpeEngine& e = FOwner.FEngine;
    const RE_JOB job = FOwner.CurrentJob();
    const int index = FFields.FNumber;
    REParameterFieldInfo pf{};
    pf.StructSize = sizeof pf;
    FOwner.Check(e.GetNthParameterField(job, static_cast<int16_t>(index), &pf) != 0, job,
                 "SetCurrentValue <REGetNthParameterField>");
    std::string present;
    if (pf.CurrentValueSet) {
        REValueInfo v = NewValue();
        FOwner.Check(e.ConvertPFInfoToVInfo(pf.CurrentValue, pf.ValueType, &v) != 0, 0,
                     "SetCurrentValue <REConvertPFInfoToVInfo>");
        present = rpe::ValueToText(v);
    }
    // When the engine's present value already equals the new text by SameValue nothing is written;
    // with no value set, present is empty.
    if (rpe::SameValue(pf.ValueType, present, FCurrentValue)) return;

    std::optional<REValueInfo> value = rpe::TextToValue(FCurrentValue, pf.ValueType);
    if (!value) {
        // The error number depends on the parameter's value type, and the message text follows
        // from that number.
        int number = rpe::ConversionErrorNumber(pf.ValueType);
        FOwner.Raise(number, rpe::ConversionErrorText(number) + " - ParamFields[" + std::to_string(index) +
                                 "].SetCurrentValue <StrToValueInfo>" +
                                 rpe::ConversionProblem(FName, pf.ValueType, FCurrentValue));
    }
    uint16_t type = pf.ValueType;
    // The converted value is written back into the field record in the engine's form and marked as
    // set; only the boolean path sends this record on.
    FOwner.Check(e.ConvertVInfoToPFInfo(&*value, &type, pf.CurrentValue) != 0, 0,
                 "SetCurrentValue <REConvertVInfoToPFInfo>");
    pf.CurrentValueSet = 1;

    // Boolean parameters are set by writing the whole field record back.
    if (pf.ValueType == RE_PF_BOOLEAN) {
        FOwner.Check(e.SetNthParameterField(job, static_cast<int16_t>(index), &pf) != 0, job,
                     "SetCurrentValue <RESetNthParameterField>");
        return;
    }
    const char* name = FName.c_str();
    const char* report = FReportName.c_str();
    // Other types keep their list of current values: all are read first, because Clear removes
    // them, then the first is replaced and the list is added back in order. Example: values A, B,
    // C with new X leave X, B, C; an empty list gets just X.
    int count = FCurrentValues.Count();
    std::vector<REValueInfo> values;
    for (int i = 0; i < count; ++i) {
        REValueInfo v = NewValue();
        FOwner.Check(e.GetNthParameterCurrentValue(job, name, report, static_cast<int16_t>(i), &v) != 0, job,
                     "SetCurrentValue <REGetNthParameterCurrentValue>");
        values.push_back(v);
    }
    if (values.empty()) {
        values.push_back(*value);
    } else {
        values[0] = *value;
        // If Clear fails the old values stay in place and nothing is added.
        if (!FCurrentValues.Clear()) return;
    }
    for (const REValueInfo& v : values) {
        // Adding stops at the first value that Check reports as failed.
        if (!FOwner.Check(e.AddParameterCurrentValue(job, name, report, &v) != 0, job,
                          "Add <REAddParameterCurrentValue>", {RE_ERR_NOTCURRENTVALUES}))
            return;
    }
}

}  // namespace mv

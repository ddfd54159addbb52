#pragma once
// The classes of the classification tools that the module's class table names.
#include "GPZUFunctions/classification/accuracy/AccuracyTools.h"

using ZuClassify::GPComputeConfusionMatrix;
using ZuClassify::GPCreateAccuracyAssessmentPoints;
using ZuClassify::GPUpdateAccuracyAssessmentPoints;
#include "GPZUFunctions/classification/classify/ClassifyRasterTool.h"

using ZuClassify::GPClassifyRaster;
#include "GPZUFunctions/classification/train/TrainerTools.h"

using ZuClassify::GPTrainIsoClusterClassifier;
using ZuClassify::GPTrainMaximumLikelihoodClassifier;
using ZuClassify::GPTrainRandomTreesClassifier;
using ZuClassify::GPTrainSupportVectorClassifier;
#include "GPZUFunctions/classification/segment/SegmentTools.h"

using ZuClassify::GPComputeSegmentAttributes;
using ZuClassify::GPRemoveRasterSegmentTilingArtifacts;
using ZuClassify::GPSegmentMeanShift;
